#pragma once

#include "RunChanges.h"
#include "store/Hash.h"
#include "store/RunTables.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <QByteArrayView>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace advrestore {

/// The log a run keeps of what it changes, as a compact binary file: each change to a row in the
/// order the run made it (moved from the archive, dropped as a duplicate, renumbered, a value
/// normalised) and, for a run that can be undone, all that undoing it takes: every archive row it
/// removes and every schedule row it drops, whole, with their places; the rows it appends; and of
/// every schedule row it keeps that it appended or changed, the assignment it leaves there and the
/// values its changed fields held before. It ends with a 128-bit XXH3 checksum, so that a file cut
/// short or changed is never taken for a log. A million changes cost the run a fraction of what
/// their text would; ChangeLogReader::changes() gives them for a report when asked.
class ChangeLogWriter
{
public:
    /// `rowIds`: how the tables give their rows' identities after the commit; none when the run
    /// cannot be undone, and then the log keeps the changes alone.
    ChangeLogWriter(QIODevice& out, std::optional<RunTables::RowIdsAfterCommit> rowIds);
    ~ChangeLogWriter();
    ChangeLogWriter(const ChangeLogWriter&) = delete;
    ChangeLogWriter& operator=(const ChangeLogWriter&) = delete;

    bool undoable() const { return m_undoable; }

    /// Where the date, time, name and number lie among the values of each restored row to come.
    void archiveFields(const std::array<int, 4>& dateTimeNameNumber);
    /// An archive row moved into the schedule, with all of its values (field by field, from the
    /// first) when the run can be undone, else at least its date, time, name and number; `became`:
    /// the schedule row it became, as the run's other changes name schedule rows.
    void restored(RowId row, const RowValues& values, std::optional<RowId> became = std::nullopt);
    /// A schedule row dropped as a duplicate of another of its day, as the run read it.
    void dropped(RowId row, const AdAssignment& record, std::optional<qint32> storedNumber);
    /// A schedule row the run keeps, as it leaves it, with the number it had (none: blank).
    /// `renumbered`: its number changed or was filled in; `normalised`: the fields (bits by
    /// AssignmentField) written back as the run writes them, `stored` their values before (as
    /// packValues() packs the seven).
    /// `others`: the hash of its other fields (OtherFieldsHash), which the run leaves as they were.
    void left(RowId row, const AdAssignment& record, std::optional<qint32> storedNumber, bool renumbered,
              quint8 normalised, const QByteArray& stored, quint64 others);
    /// For undo: a row the run appended and leaves as it appended it, as assignmentHash() of what
    /// it leaves there, and the hash of its other fields.
    void leftAsAppended(RowId row, const AdAssignment& record, quint64 others);
    /// For undo: a dropped schedule row whole, before the run changed anything.
    void droppedRow(RowId row, const RowValues& values);
    void appended(RowId row);
    /// For undo: the rows the schedule held before the run and holds once it commits.
    void counts(qint64 before, qint64 after);
    /// For undo of a run whose schedule keeps its rows in the order of a key: the place each row
    /// takes once the run commits, by its identity during the run; -1 for a row removed.
    void places(const std::vector<qint64>& places);
    /// Writes the end and the checksum; false when the device refused a write.
    bool finish();
    /// The changes logged so far, as a report counts them.
    qint64 changes() const { return m_changes; }

private:
    class Buffer;
    void flush();

    QIODevice& m_out;
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<Hash128> m_hash; // of everything written
    bool m_undoable = false;
    bool m_failed = false;
    qint64 m_changes = 0;
    qint64 m_written = 0; // bytes
};

/// The seven assignment fields of a row as bytes, as the log keeps values, and back.
QByteArray packValues(const AssignmentValues& values);
AssignmentValues unpackValues(const QByteArray& bytes);

/// Reads numbers, texts and values as the log and packValues() keep them, from bytes held
/// elsewhere. A read past the end or a value of no known kind raises StoreError (damaged),
/// naming `where`.
class ValueDecoder
{
public:
    ValueDecoder(QByteArrayView bytes, QString where) : m_bytes(bytes), m_where(std::move(where)) {}
    virtual ~ValueDecoder() = default;
    ValueDecoder(const ValueDecoder&) = delete;
    ValueDecoder& operator=(const ValueDecoder&) = delete;

    template <typename T> T get()
    {
        static_assert(std::is_trivially_copyable_v<T>, "a number kept as its bytes");
        T value;
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    QString getText();
    /// A text of `units` UTF-16 units, without a count before them.
    QString getText(qsizetype units);
    QByteArray getBytes();
    Value getValue();
    virtual bool atEnd() const { return m_at == m_bytes.size(); }
    [[noreturn]] void damaged(const QString& what) const;

protected:
    /// For a decoder over a window of a longer stream: makes `needed` bytes lie at m_at, or
    /// gives false when the stream holds fewer.
    virtual bool refill(qsizetype needed)
    {
        Q_UNUSED(needed);
        return false;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;

private:
    const char* take(qsizetype size);

    QString m_where;
};

/// Reads a log that ChangeLogWriter wrote, entry by entry in the order they were written.
class ChangeLogReader
{
public:
    enum class Entry : quint8 {
        ArchiveFields = 1,
        Restored,
        Dropped,
        Left,
        LeftAsAppended,
        DroppedRow,
        Appended,
        Counts,
        End,
        Places,
        RestoredInto, ///< as Restored, with the schedule row it became; entry() gives Restored
    };

    /// Checks the whole file, a piece at a time, and then reads it entry by entry in the same way:
    /// whatever its size, the reader holds a piece and the entry at hand. Raises StoreError naming
    /// it when it cannot be read, is no regular file, is incomplete or damaged, says it holds more
    /// than it does, or is of a form this version does not read.
    explicit ChangeLogReader(const QString& path);
    ~ChangeLogReader();
    ChangeLogReader(const ChangeLogReader&) = delete;
    ChangeLogReader& operator=(const ChangeLogReader&) = delete;

    /// How the run's tables give their rows' identities after the commit; none when it cannot be undone.
    std::optional<RunTables::RowIdsAfterCommit> rowIds() const { return m_rowIds; }

    /// Moves to the next entry; false at the end.
    bool next();
    /// How much of the file the entries read so far took, from 0 to 1.
    double progress() const;
    Entry entry() const { return m_entry; }

    // Of the current entry.
    RowId row() const { return m_row; }
    const RowValues& values() const { return m_values; }                          // Restored, DroppedRow
    std::optional<RowId> became() const { return m_became; }                      // Restored
    const AdAssignment& record() const { return m_record; }                       // Dropped, Left
    std::optional<qint32> storedNumber() const { return m_storedNumber; }         // Dropped, Left
    bool renumbered() const { return m_renumbered; }                              // Left
    quint8 normalised() const { return m_normalised; }                            // Left
    const std::vector<std::pair<int, Value>>& before() const { return m_before; } // Left
    /// Left, LeftAsAppended: assignmentHash() of what the run left in the row.
    quint64 leftHash() const;
    /// Left, LeftAsAppended: the hash of the row's other fields as the run left them; nothing in a
    /// record of a version that kept none.
    std::optional<quint64> othersHash() const { return m_others; }
    std::pair<qint64, qint64> counts() const { return {m_row, m_after}; } // Counts
    const std::vector<qint64>& places() const { return m_places; }        // Places

    /// The changes of the current entry, as a report shows them; none for an entry that is kept
    /// for undo alone.
    std::vector<RunChange> changes() const;

private:
    class Source;
    // The compact form's numbers, row identities, texts and values (versions 6 and 7).
    quint64 getVarint();
    qint64 getSigned();
    RowId getRow();
    double getReal(quint8 form);
    QString getNumberedText();
    Value getValue();

    std::unique_ptr<QFile> m_file;
    std::unique_ptr<Source> m_in; // over the bytes before the checksum
    std::optional<RunTables::RowIdsAfterCommit> m_rowIds;
    std::array<int, 4> m_archiveFields{-1, -1, -1, -1};

    Entry m_entry = Entry::End;
    RowId m_row = 0;
    std::optional<RowId> m_became;
    qint64 m_after = 0;
    RowValues m_values;
    AdAssignment m_record;
    std::optional<qint32> m_storedNumber;
    bool m_renumbered = false;
    quint8 m_normalised = 0;
    std::vector<std::pair<int, Value>> m_before;
    quint64 m_leftHash = 0;
    std::optional<quint64> m_others;
    std::vector<qint64> m_places;
    quint32 m_version = 0;
    bool m_compact = false;
    RowId m_lastRow = 0;
    RowId m_lastBecame = 0;
    qint64 m_lastWhole = 0;
    std::vector<QString> m_texts; // numbered, from 1
};

/// The values a kept row's changed fields held before the run (AssignmentField, value): of each
/// normalised field its value in `stored` (as packValues() packs the seven), of a renumbered row
/// its number (none: blank).
std::vector<std::pair<int, Value>> valuesBefore(quint8 normalised, const QByteArray& stored, bool renumbered,
                                                std::optional<qint32> storedNumber);
/// The same from the seven values before, of which those of the normalised fields are read.
std::vector<std::pair<int, Value>> valuesBefore(quint8 normalised, const AssignmentValues& values, bool renumbered,
                                                std::optional<qint32> storedNumber);

/// What a run left in a row's assignment, as one number: its date and time to the millisecond,
/// its name and its number, read as the run reads them (a blank name and the empty one alike).
quint64 assignmentHash(double date, double time, const QString& name, qint64 number);

/// Gives `sink` the changes a log keeps, in their order, as a report shows them; gives how many.
/// `progress`, when given, hears now and then how much of the log was read, from 0 to 1. Raises
/// StoreError as ChangeLogReader does.
qint64 reportChanges(const QString& logPath, RunChangeSink& sink, const std::function<void(double)>& progress = {});

} // namespace advrestore
