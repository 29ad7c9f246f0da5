/*
 * Holds a run's changes to two Paradox tables, a schedule and an archive, outside their files
 * until commit() writes new files in their place. open() reads each table lazily. In read-write
 * mode it also takes the folder lock and records the identity of the table, its index files and
 * its blob file, which the commit hands on with the files it replaces. Schedule changes live in a
 * per-row fate with a value beside it, and in scratch files for appended and rewritten records.
 * Rows put back into either table wait in their own scratch file with their places, and archive
 * removal is held as a date cut-off. Both tables must be opened before begin(), and commit() or
 * rollback() drops every held change and closes the tables, so the next use reads them afresh.
 */
#include "ParadoxRunTables.h"

#include "BlockWriter.h"
#include "ParadoxStore.h"
#include "PrimaryIndex.h"
#include "ScratchFile.h"
#include "SecondaryIndex.h"
#include "SwapJournal.h"
#include "TableCommit.h"
#include "WritePolicy.h"
#include "platform/Platform.h"
#include "store/StoreError.h"
#include "store/TableFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

namespace advrestore {

namespace {

using Source = ParadoxRunTables::Source;
using paradox::BlockReader;
using paradox::TableDescription;
using paradox::scratch::readAt;
using paradox::scratch::writeAt;

// Consecutive blocks are read together, up to this many bytes.
constexpr qint64 ReadSpan = qint64{1} << 20;

// Of the fields an undo wrote to a row: one that is none of the assignment fields.
constexpr quint8 AllFields = 0x80;

// Each failure to open, seek or read a table file in this file ends here, as the same error naming
// the path.
[[noreturn]] void unreadable(const QString& path)
{
    throw cutShortError(path);
}

// A pass over the records of a table, from the file opened again. With `seen`, the pass reads the
// file whole and tells what it held, for the commit.
void readRecords(const Source& source, const std::function<void(qint64, const char*)>& visit,
                 SeenWhileWriting* seen = nullptr)
{
    // Stamped before the file is opened, so the stamp comes before anything this pass reads.
    if (seen)
        seen->stampBeforeRead = platform::fileStamp(source.path);
    QFile file(source.path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        unreadable(source.path);
    // The stream yields one record at a time, and row() gives the row number of the record it last
    // yielded.
    BlockReader::Stream stream(*source.table, file);
    // The hash then covers the whole file and not only the records yielded, so identity() at the
    // end stands for what was read.
    if (seen)
        stream.hashWhole();
    while (const char* record = stream.next())
        visit(stream.row(), record);
    if (seen)
        seen->read = stream.identity();
}

// The archive rows later than a cut-off, read a run of blocks at a time.
class LaterRowsCursor : public RowCursor
{
public:
    // The stream is built only after the file is open, because it reads from m_file; the optional
    // lets it be constructed in the body.
    LaterRowsCursor(const Source& source, std::function<bool(const char*, qint64)> wanted)
        : m_source(source), m_wanted(std::move(wanted)), m_file(source.path)
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            unreadable(source.path);
        m_stream.emplace(*source.table, m_file);
    }

    // Records the predicate refuses are skipped. After false, m_record is null, and value() must
    // not be called.
    bool next() override
    {
        while ((m_record = m_stream->next())) {
            if (m_wanted(m_record, m_stream->row()))
                return true;
        }
        return false;
    }
    const Fields& fields() const override { return m_source.fields; }
    // The record decoded is the one the last successful next() stopped on, with its row passed to
    // the codec.
    Value value(int field) const override { return m_source.codec->value(m_record, field, m_stream->row()); }
    RowId rowId() const override { return m_stream->row(); }

private:
    // A reference to the owner's Source, so the cursor must not outlive the ParadoxRunTables that
    // made it.
    const Source& m_source;
    std::function<bool(const char*, qint64)> m_wanted;
    QFile m_file;
    std::optional<BlockReader::Stream> m_stream;
    const char* m_record = nullptr;
};

} // namespace

// Only the paths are kept; nothing is read until a table is first used.
ParadoxRunTables::ParadoxRunTables(QString schedulePath, QString archivePath, StoreAccess access, StoreHooks hooks)
    : m_access(access), m_hooks(std::move(hooks))
{
    m_schedule.path = std::move(schedulePath);
    m_archive.path = std::move(archivePath);
}

ParadoxRunTables::~ParadoxRunTables() = default;

// A table already open is returned as it is. Once a transaction has begun, a table not yet open is
// refused, so both must be opened before begin().
ParadoxRunTables::Source& ParadoxRunTables::open(Source& source)
{
    if (source.table)
        return source;
    if (m_inTransaction)
        throw openedTooLateError(source.path);
    // The absolute path names the file read; its folder is what the lock and the swap completion
    // work on.
    const QString key = QFileInfo(source.path).absoluteFilePath();
    const QString folder = QFileInfo(key).absolutePath();
    std::unique_ptr<BlockReader> table;
    // Reads the table's description into `table`. In read-write mode it runs inside readForChange,
    // which is given the file size it reports.
    const auto read = [&] {
        QFile file(key);
        if (!openTableFile(file))
            throw tableFileUnreadableError(key);
        table = std::make_unique<BlockReader>(file, key);
    };
    if (m_access == StoreAccess::ReadWrite) {
        // A table this process may not write is refused before anything, the lock file included.
        paradox::requireWritable(source.path);
        // One lock serves both tables: the first table opened takes it and the second keeps it.
        if (!m_lock)
            m_lock = lockForChange(folder, source.path);
        // The hold and the identity the table was read as go to commit(), which passes both with
        // the table file it replaces.
        ReadForChange held = readForChange(source.path, [&] {
            read();
            return table->description().fileSize();
        });
        source.hold = std::move(held.hold);
        source.readAs = held.readAs;
        // For a keyed table each maintained secondary index adds two entries, its records file and
        // then its tree. TableIndexes (i += 2) and addIndexFiles (i % 2) rely on that pairing.
        if (table->description().keyed()) {
            source.indexReadAs = FileIdentity::of(table->description().primaryIndexPath());
            for (const QString& index : paradox::maintainedSecondaryIndexes(key)) {
                for (const QString& file : {index, paradox::TableDescription::indexTreePath(index)})
                    source.secondaryReadAs.emplace_back(file, FileIdentity::of(file));
            }
        }
    } else {
        completeSwapForReading(folder);
        // A table is read several times over; a writer must not replace it in between.
        if (!m_lock) {
            auto lock = std::make_unique<FolderLock>();
            lock->shareIfPresent(folder, source.path);
            m_lock = std::move(lock);
        }
        read();
    }
    // The description is checked before anything is taken from it.
    paradox::requireTable(table->description());
    source.fields = table->description().storeFields();
    // The date field may be absent. Only the archive's date passes need it, and they throw then.
    source.dateField = findField(source.fields, assignmentFieldNames()[Date]);
    // The row count at opening: appended and put-back rows are numbered from it, so a row of the
    // table file is always below it.
    source.rows = table->rows();
    source.codec = std::make_unique<paradox::RecordCodec>(table->sharedDescription());
    if (m_access == StoreAccess::ReadWrite)
        source.blobsReadAs = FileIdentity::of(source.codec->blobs().path());
    source.autoIncrement = table->description().autoIncrement();
    source.table = std::move(table);
    return source;
}

const Fields& ParadoxRunTables::scheduleFields()
{
    return open(m_schedule).fields;
}

const Fields& ParadoxRunTables::archiveFields()
{
    return open(m_archive).fields;
}

// All assignment fields are resolved on the first call, so a schedule missing any of them fails
// even when another field was asked for. Later calls are a lookup, e.g. Number gives
// m_fields[Number].
int ParadoxRunTables::scheduleField(int assignmentField)
{
    if (!m_fieldsKnown) {
        const Fields& fields = scheduleFields();
        for (int i = 0; i < AssignmentFieldCount; ++i) {
            const QString& name = assignmentFieldNames()[static_cast<std::size_t>(i)];
            const auto index = findField(fields, name);
            if (!index)
                throw fieldNotFoundError(name, m_schedule.path);
            m_fields[static_cast<std::size_t>(i)] = *index;
        }
        m_fieldsKnown = true;
    }
    return m_fields[static_cast<std::size_t>(assignmentField)];
}

// Both tables must already be open.
void ParadoxRunTables::begin()
{
    if (!m_schedule.table || !m_archive.table)
        throw StoreError(QStringLiteral("No table is open"));
    // Everything that would stop a commit is found now, before any change.
    m_schedule.checks = paradox::checkWritable(m_schedule.table->description());
    paradox::checkWritable(m_archive.table->description());
    m_inTransaction = true;
}

// Orders a row's date against the cut-off. A blank date is never later, a number is compared as a
// double, e.g. 45001 against 45000 is later, and text or bytes are always later.
bool ParadoxRunTables::laterThan(const Source& source, const char* record, qint64 row, double cutOff) const
{
    if (!source.dateField)
        throw fieldNotFoundError(assignmentFieldNames()[Date], source.path);
    const Value value = source.codec->value(record, *source.dateField, row);
    if (const auto* d = std::get_if<double>(&value))
        return *d > cutOff;
    if (const auto* i = std::get_if<qint64>(&value))
        return static_cast<double>(*i) > cutOff;
    if (isBlank(value))
        return false;
    // Text and bytes sort after every number.
    return true;
}

// Later than cutOff, but not later than a cut-off already removed: with 45100 removed before and
// 45000 now, only dates in (45000, 45100] remain.
std::unique_ptr<RowCursor> ParadoxRunTables::restorableRows(double cutOff, const QStringList&)
{
    open(m_archive);
    if (!m_archive.dateField)
        throw fieldNotFoundError(assignmentFieldNames()[Date], m_archive.path);
    return std::make_unique<LaterRowsCursor>(m_archive, [this, cutOff](const char* record, qint64 row) {
        return laterThan(m_archive, record, row, cutOff) &&
               !(m_archiveCutOff && laterThan(m_archive, record, row, *m_archiveCutOff));
    });
}

// A full pass over the archive file with the same test as restorableRows, so the count matches
// what the cursor yields.
qint64 ParadoxRunTables::countLater(double cutOff)
{
    qint64 count = 0;
    readRecords(m_archive, [&](qint64 row, const char* record) {
        if (laterThan(m_archive, record, row, cutOff) &&
            !(m_archiveCutOff && laterThan(m_archive, record, row, *m_archiveCutOff)))
            ++count;
    });
    return count;
}

// Cached for one cut-off only; another cut-off, or a removal, counts again.
qint64 ParadoxRunTables::countRestorable(double cutOff)
{
    open(m_archive);
    // Counted once for the copy's progress and again for the removal: the archive is read once.
    if (!m_counted || m_counted->first != cutOff)
        m_counted = std::pair{cutOff, countLater(cutOff)};
    return m_counted->second;
}

// The removal is only recorded here; the rows leave when writeArchive skips them. Removing 45100
// (3 rows) and then 45000 (5 more rows, those in (45000, 45100]) leaves the cut-off at 45000 and
// m_archiveRemoved at 8, which is every row the lower cut-off covers.
qint64 ParadoxRunTables::removeRestored(double cutOff, const std::function<void(RowId, const RowValues&)>& removed)
{
    open(m_archive);
    if (removed)
        visitRestorable(cutOff, removed);
    const qint64 count = countRestorable(cutOff);
    // A removal of nothing changes neither the cut-off nor the cache.
    if (count > 0) {
        m_archiveCutOff = m_archiveCutOff ? std::min(*m_archiveCutOff, cutOff) : cutOff;
        m_archiveRemoved += count;
        m_counted.reset();
    }
    return count;
}

// Refused once any row has a fate, because requireRow sized the fate arrays to the rows there were
// then, and a later row would fall outside them.
RowId ParadoxRunTables::appendToSchedule(const RowValues& values)
{
    open(m_schedule);
    if (!m_fate.empty())
        throw StoreError(QStringLiteral("Rows cannot be added to %1 after rows were changed")
                             .arg(QDir::toNativeSeparators(m_schedule.path)));
    const paradox::RecordCodec& codec = *m_schedule.codec;
    // With 100 rows and 2 already added, the new row is 102.
    const qint64 row = m_schedule.rows + m_appendedRows;
    QByteArray record(codec.description().recordSize(), '\0');
    // numberNew is given the table's autoincrement counter and the row number.
    codec.numberNew(record.data(), row, m_schedule.autoIncrement);
    for (const FieldValue& value : values)
        codec.setValue(record.data(), value.field, value.value, row);
    // A new record, as the engine adds one: its blank fields take their defaults.
    m_schedule.checks.fillDefaults(codec, record.data());
    if (!m_appended)
        m_appended = paradox::scratch::create();
    // After the end of the added rows, wherever a scan left the file's position.
    const qint64 end = m_appendedRows * record.size();
    if ((m_appended->pos() != end && !m_appended->seek(end)) || m_appended->write(record) != record.size())
        paradox::scratch::failed(*m_appended);
    ++m_appendedRows;
    return row;
}

// The numbers appendToSchedule gave, in order: with 100 rows and 3 added, 100, 101 and 102.
std::vector<RowId> ParadoxRunTables::appendedRows()
{
    std::vector<RowId> rows(static_cast<std::size_t>(m_appendedRows));
    std::iota(rows.begin(), rows.end(), m_schedule.rows);
    return rows;
}

// `index` is the slot rewrittenRow gave the row; slots lie one record apart.
void ParadoxRunTables::readRewritten(qint32 index, char* record)
{
    const int size = m_schedule.table->description().recordSize();
    readAt(*m_rewritten, qint64{index} * size, record, size);
}

// Reads a record of the table file through a 256 KiB window, which is refilled from the record's
// own offset whenever the record is not wholly inside it.
void ParadoxRunTables::readOriginal(qint64 row, char* record)
{
    const int size = m_schedule.table->description().recordSize();
    const qint64 offset = m_schedule.table->recordOffset(row);
    // The file is closed after apply() and commit(), so when it opens again the window is emptied
    // and nothing read before is served.
    if (!m_original) {
        m_original = std::make_unique<QFile>(m_schedule.path);
        if (!m_original->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            unreadable(m_schedule.path);
        m_window.clear();
    }
    // With the window at offset 0 holding 262144 bytes, a 200-byte record at 262100 ends past it,
    // so the window is read again from 262100.
    if (offset < m_windowOffset || offset + size > m_windowOffset + m_window.size()) {
        constexpr qint64 WindowSize = 256 * 1024;
        m_window.resize(WindowSize);
        if (!m_original->seek(offset))
            unreadable(m_schedule.path);
        const qint64 read = m_original->read(m_window.data(), WindowSize);
        // The window is emptied before throwing, so the next call reads again.
        if (read < size) {
            m_window.clear();
            unreadable(m_schedule.path);
        }
        m_window.resize(read);
        m_windowOffset = offset;
    }
    std::memcpy(record, m_window.constData() + (offset - m_windowOffset), static_cast<std::size_t>(size));
}

// The fate arrays are created at the first call and cover the table's rows and the rows appended
// so far. Rows outside them, or already removed, are refused, and the message counts rows from 1.
void ParadoxRunTables::requireRow(qint64 row)
{
    const qint64 rows = m_schedule.rows + m_appendedRows;
    if (m_fate.empty()) {
        m_fate.assign(static_cast<std::size_t>(rows), Fate::Kept);
        m_fateValue.assign(static_cast<std::size_t>(rows), 0);
    }
    if (row < 0 || row >= rows || m_fate[static_cast<std::size_t>(row)] == Fate::Removed)
        throw StoreError(
            QStringLiteral("Row %1 of %2 does not exist").arg(row + 1).arg(QDir::toNativeSeparators(m_schedule.path)));
}

// Row `row` must have passed requireRow and lie in the table file. On return, `record` holds the
// row as it stands, with any renumbering applied, and the slot it owns in m_rewritten. A new slot
// is only reserved: the caller must write the record there.
qint32 ParadoxRunTables::rewrittenRow(qint64 row, char* record)
{
    Fate& fate = m_fate[static_cast<std::size_t>(row)];
    qint32& value = m_fateValue[static_cast<std::size_t>(row)];
    if (fate == Fate::Rewritten) {
        readRewritten(value, record);
        return value;
    }
    readOriginal(row, record);
    if (fate == Fate::Renumbered)
        m_schedule.codec->setValue(record, scheduleField(Number), qint64{value}, row);
    if (!m_rewritten)
        m_rewritten = paradox::scratch::create();
    fate = Fate::Rewritten;
    value = m_rewrittenRows++;
    return value;
}

// Only rows of the table file can be updated here: an appended row is refused even though
// requireRow would accept it.
void ParadoxRunTables::updateScheduleRow(RowId row, const RowValues& values)
{
    open(m_schedule);
    scheduleField(Number); // the assignment fields known
    if (row >= m_schedule.rows)
        throw StoreError(
            QStringLiteral("Row %1 of %2 does not exist").arg(row + 1).arg(QDir::toNativeSeparators(m_schedule.path)));
    requireRow(row);
    // A number given back, as most rows an undo changes get, is kept as a run keeps a renumbering.
    Fate& fate = m_fate[static_cast<std::size_t>(row)];
    // Only a lone Number on a row not yet rewritten is kept as a fate. A value of 7 is recorded
    // without any scratch write, while 5000000000 does not fit a qint32 and rewrites the row.
    if (values.size() == 1 && values.front().field == scheduleField(Number) &&
        (fate == Fate::Kept || fate == Fate::Renumbered)) {
        if (const auto* number = std::get_if<qint64>(&values.front().value);
            number && *number == static_cast<qint32>(*number)) {
            fate = Fate::Renumbered;
            m_fateValue[static_cast<std::size_t>(row)] = static_cast<qint32>(*number);
            return;
        }
    }
    const paradox::RecordCodec& codec = *m_schedule.codec;
    QByteArray record(codec.description().recordSize(), '\0');
    const qint32 index = rewrittenRow(row, record.data());
    // Which fields this update wrote: each assignment field sets its own bit and any other field
    // sets AllFields. Writing the date and a non-assignment field gives fieldBit(Date) |
    // AllFields.
    quint8 written = 0;
    for (const FieldValue& value : values) {
        codec.setValue(record.data(), value.field, value.value, row);
        const auto assignment = std::find(m_fields.begin(), m_fields.end(), value.field);
        written |= assignment != m_fields.end() ? fieldBit(static_cast<int>(assignment - m_fields.begin())) : AllFields;
    }
    // Masks are kept by slot and combined over every update of the row, so writeSchedule checks
    // every field any update touched.
    if (m_rewrittenFields.size() <= static_cast<std::size_t>(index))
        m_rewrittenFields.resize(static_cast<std::size_t>(index) + 1, 0);
    m_rewrittenFields[static_cast<std::size_t>(index)] |= written;
    writeAt(*m_rewritten, qint64{index} * record.size(), record.constData(), record.size());
}

// Only marked; the row's blobs are released when the new table is written.
void ParadoxRunTables::removeScheduleRow(RowId row)
{
    open(m_schedule);
    requireRow(row);
    m_fate[static_cast<std::size_t>(row)] = Fate::Removed;
}

std::optional<RowId> ParadoxRunTables::insertIntoSchedule(qint64 position, const RowValues& values)
{
    insertInto(m_schedule, position, values);
    return std::nullopt; // a row's place is no identity another row can hold
}

std::optional<RowId> ParadoxRunTables::insertIntoArchive(qint64 position, const RowValues& values)
{
    insertInto(m_archive, position, values);
    return std::nullopt;
}

// Puts a row back into either table. The places must not decrease, since mergeInserted walks them
// once in order. Each record waits in the source's scratch file, numbered after the table's rows
// and those put back before it.
void ParadoxRunTables::insertInto(Source& source, qint64 position, const RowValues& values)
{
    open(source);
    if (!source.insertedAt.empty() && position < source.insertedAt.back())
        throw StoreError(QStringLiteral("Rows go back to %1 in the order of their places")
                             .arg(QDir::toNativeSeparators(source.path)));
    const paradox::RecordCodec& codec = *source.codec;
    const qint64 row = source.rows + static_cast<qint64>(source.insertedAt.size());
    QByteArray record(codec.description().recordSize(), '\0');
    // putBack, not setValue: values given back keep the blobs they name where those still exist.
    codec.numberNew(record.data(), row, source.autoIncrement);
    // A row given back to the table it came from: its blobs are where they were, if they still are.
    for (const FieldValue& value : values)
        codec.putBack(record.data(), value.field, value.value, row);
    if (!source.inserted)
        source.inserted = paradox::scratch::create();
    // The record goes at its index times the record size, seeking when another read has moved the
    // file.
    const qint64 end = static_cast<qint64>(source.insertedAt.size()) * record.size();
    if ((source.inserted->pos() != end && !source.inserted->seek(end)) ||
        source.inserted->write(record) != record.size())
        paradox::scratch::failed(*source.inserted);
    source.insertedAt.push_back(position);
}

// `rows` calls its argument once for each surviving record, and visit gets these with the put-back
// rows interleaved. With places {0, 2} and table rows A, B, C the order is X A Y B C: X comes
// before A, and Y before B, once two records have gone out. Places past the end go after the last
// row.
void ParadoxRunTables::mergeInserted(Source& source,
                                     const std::function<void(const std::function<void(const char*)>&)>& rows,
                                     const std::function<void(const char*)>& visit)
{
    const auto count = static_cast<qint64>(source.insertedAt.size());
    if (count == 0) {
        rows(visit);
        return;
    }
    // Read back in large pieces, in the order they were put back, which is the order of their places.
    const qint64 size = source.table->description().recordSize();
    const qint64 perRead = std::max<qint64>(1, ReadSpan / size);
    // Flushed so that the reads below see every record written.
    if (!source.inserted->flush())
        paradox::scratch::failed(*source.inserted);
    QByteArray buffer;
    qint64 first = 0;
    qint64 next = 0;
    const auto nextInserted = [&] {
        // The buffer holds records first to first + buffer.size() / size. Past them, up to perRead
        // more are read from the next one onwards.
        if (next >= first + buffer.size() / size) {
            first = next;
            buffer.resize(std::min(perRead, count - first) * size);
            readAt(*source.inserted, first * size, buffer.data(), buffer.size());
        }
        return buffer.constData() + (next++ - first) * size;
    };
    // Each takes the place it had: it becomes the insertedAt[i]-th row of those written so far.
    qint64 live = 0;
    rows([&](const char* record) {
        for (; next < count && source.insertedAt[static_cast<std::size_t>(next)] <= live; ++live)
            visit(nextInserted());
        visit(record);
        ++live;
    });
    while (next < count)
        visit(nextInserted());
}

// The archive changes only through rows put back or a cut-off. The schedule changes through rows
// put back, appended rows or any fate other than Kept.
bool ParadoxRunTables::changes(const Source& source) const
{
    if (!source.insertedAt.empty())
        return true;
    if (&source == &m_archive)
        return m_archiveCutOff.has_value();
    return m_appendedRows > 0 ||
           std::any_of(m_fate.begin(), m_fate.end(), [](Fate fate) { return fate != Fate::Kept; });
}

// Visits the schedule's rows as they will be after the commit: table rows with their fates
// applied, in file order, then the appended rows. Removed rows go to `removed` instead, when it is
// given. A renumbered or rewritten record is passed from one buffer reused for each row, so
// `visit` must not keep the pointer.
void ParadoxRunTables::forEachScheduleRow(const std::function<void(qint64, const char*)>& visit,
                                          const std::function<void(const char*)>& removed, SeenWhileWriting* seen)
{
    open(m_schedule);
    const TableDescription& table = m_schedule.table->description();
    QByteArray scratch(table.recordSize(), '\0');
    readRecords(
        m_schedule,
        [&](qint64 row, const char* record) {
            // Without fates every table row is kept.
            if (m_fate.empty()) {
                visit(row, record);
                return;
            }
            switch (m_fate[static_cast<std::size_t>(row)]) {
            case Fate::Kept:
                visit(row, record);
                break;
            case Fate::Removed:
                if (removed)
                    removed(record);
                break;
            case Fate::Renumbered:
                // The renumbering is applied to a copy, since the record belongs to the stream.
                std::memcpy(scratch.data(), record, static_cast<std::size_t>(scratch.size()));
                m_schedule.codec->setValue(scratch.data(), scheduleField(Number),
                                           qint64{m_fateValue[static_cast<std::size_t>(row)]}, row);
                visit(row, scratch.constData());
                break;
            case Fate::Rewritten:
                readRewritten(m_fateValue[static_cast<std::size_t>(row)], scratch.data());
                visit(row, scratch.constData());
                break;
            }
        },
        seen);
    if (m_appendedRows == 0)
        return;
    // The rows added during the run, read back in large pieces.
    if (!m_appended->flush() || !m_appended->seek(0))
        paradox::scratch::failed(*m_appended);
    const qint64 perRead = std::max<qint64>(1, ReadSpan / table.recordSize());
    QByteArray buffer;
    for (qint64 first = 0; first < m_appendedRows; first += perRead) {
        const qint64 count = std::min(perRead, m_appendedRows - first);
        buffer.resize(count * table.recordSize());
        readAt(*m_appended, first * table.recordSize(), buffer.data(), buffer.size());
        for (qint64 i = 0; i < count; ++i) {
            const qint64 row = m_schedule.rows + first + i;
            // An appended row can be removed only through apply(), which marks it in the fate
            // array.
            if (m_fate.empty() || m_fate[static_cast<std::size_t>(row)] != Fate::Removed)
                visit(row, buffer.constData() + i * table.recordSize());
            else if (removed)
                removed(buffer.constData() + i * table.recordSize());
        }
    }
}

// Counts the dates of the rows as the held changes leave them.
std::vector<ScheduleDate> ParadoxRunTables::scheduleDates()
{
    const int field = scheduleField(Date);
    DateCounter counter;
    forEachScheduleRow([&](qint64 row, const char* record) {
        counter.add(m_schedule.codec->value(record, field, row), m_schedule.path);
    });
    return counter.dates();
}

// All assignment columns are resolved before the pass, so a missing one fails before any row is
// read.
void ParadoxRunTables::scanSchedule(const ScheduleVisit& visit)
{
    std::array<int, AssignmentFieldCount> fields{};
    for (int i = 0; i < AssignmentFieldCount; ++i)
        fields[static_cast<std::size_t>(i)] = scheduleField(i);
    const std::vector<int> others = otherFields(m_schedule.fields);
    AssignmentValues values;
    OtherFieldsHash hash;
    // Each row gets its assignment values and a hash of the stored bytes of every other field.
    forEachScheduleRow([&](qint64 row, const char* record) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            values[i] = m_schedule.codec->value(record, fields[i], row);
        // As stored: nothing to decode, and a field the run does not read cannot stop it.
        hash.clear();
        for (const int field : others)
            m_schedule.codec->appendStored(record, field, hash.bytes());
        visit(row, values, hash.value());
    });
}

// Applies a batch of changes to the held state; nothing reaches the table file. Removed rows are
// reported to m_removedRows with every field's value. Appended rows are changed in place in their
// scratch file, and table rows through their fate or a rewritten slot.
void ParadoxRunTables::apply(const ChangeBatch& batch)
{
    open(m_schedule);
    const paradox::RecordCodec& codec = *m_schedule.codec;
    QByteArray record(codec.description().recordSize(), '\0');
    // The new values of a rewritten row over a record.
    const auto rewrite = [&](char* to, qint64 row, const AdAssignment& assignment, quint8 fields) {
        const AssignmentValues values = valuesOf(assignment);
        for (int i = 0; i < AssignmentFieldCount; ++i)
            if (fields & fieldBit(i))
                codec.setValue(to, scheduleField(i), values[static_cast<std::size_t>(i)], row);
    };
    // The added rows change in their temporary file, a large piece at a time: the batch goes by
    // row, so each piece is read and written once.
    const qint64 size = codec.description().recordSize();
    const qint64 perPiece = std::max<qint64>(1, ReadSpan / size);
    QByteArray piece;
    qint64 pieceFirst = 0;
    qint64 pieceRows = 0;
    bool pieceChanged = false;
    // The piece goes back to the scratch file only when something in it changed.
    const auto writePiece = [&] {
        if (pieceChanged)
            writeAt(*m_appended, pieceFirst * size, piece.constData(), pieceRows * size);
        pieceChanged = false;
    };
    // Gives the record of an appended row inside the current piece. A row outside the piece first
    // writes the piece back, then reads the next one starting at that row: with 512 rows a piece
    // and 1000 added, row offset 700 loads 300 records.
    const auto appended = [&](qint64 row) {
        const qint64 at = row - m_schedule.rows;
        if (at < pieceFirst || at >= pieceFirst + pieceRows) {
            writePiece();
            pieceFirst = at;
            pieceRows = std::min(perPiece, m_appendedRows - at);
            piece.resize(pieceRows * size);
            readAt(*m_appended, pieceFirst * size, piece.data(), piece.size());
        }
        return piece.data() + (at - pieceFirst) * size;
    };
    using Kind = ChangeBatch::Change::Kind;
    for (const ChangeBatch::Change& change : batch.changes) {
        const qint64 row = change.row;
        // Each change's row must exist and not be removed yet; requireRow also creates the fate
        // arrays if this is the first change.
        requireRow(row);
        Fate& fate = m_fate[static_cast<std::size_t>(row)];
        qint32& fateValue = m_fateValue[static_cast<std::size_t>(row)];
        if (change.kind == Kind::Remove) {
            // A removed table row is read from the table file, an appended one from its piece.
            if (m_removedRows) {
                if (row < m_schedule.rows)
                    readOriginal(row, record.data());
                else
                    std::memcpy(record.data(), appended(row), static_cast<std::size_t>(size));
                RowValues values;
                for (std::size_t i = 0; i < m_schedule.fields.size(); ++i)
                    values.push_back({static_cast<int>(i), codec.value(record.constData(), static_cast<int>(i), row)});
                m_removedRows(row, values);
            }
            fate = Fate::Removed;
            continue;
        }
        if (change.kind == Kind::Park)
            continue; // a Paradox table has no constraint to keep between two writes
        if (row >= m_schedule.rows) {
            char* added = appended(row);
            if (change.kind == Kind::Renumber)
                codec.setValue(added, scheduleField(Number), qint64{change.value}, row);
            else
                rewrite(added, row, batch.rewrites[static_cast<std::size_t>(change.value)], change.fields);
            pieceChanged = true;
            continue;
        }
        // A renumbering stays a fate unless the row already has a rewritten record, where the
        // number must go into that record.
        if (change.kind == Kind::Renumber && fate != Fate::Rewritten) {
            fate = Fate::Renumbered;
            fateValue = change.value;
            continue;
        }
        // A row of the table whose other fields change: its new record waits in a temporary file.
        rewrittenRow(row, record.data());
        if (change.kind == Kind::Renumber)
            codec.setValue(record.data(), scheduleField(Number), qint64{change.value}, row);
        else
            rewrite(record.data(), row, batch.rewrites[static_cast<std::size_t>(change.value)], change.fields);
        // Written back to the slot rewrittenRow gave the row, now held in fateValue.
        writeAt(*m_rewritten, qint64{fateValue} * size, record.constData(), record.size());
    }
    // The last piece changed is still only in memory until this write.
    writePiece();
    // Closed again: a table this process holds open could not be replaced on Windows.
    m_original.reset();
}

namespace {

// The builders of a keyed table's indexes, fed by the writer of its new file.
struct TableIndexes
{
    // `secondary` holds an index file and its tree for each index, so one builder is made for each
    // pair.
    TableIndexes(const TableDescription& table, const std::vector<std::pair<QString, FileIdentity>>& secondary,
                 qint64 rows)
        : keyed(table.keyed()), primary(table)
    {
        for (std::size_t i = 0; i < secondary.size(); i += 2) {
            indexes.push_back(std::make_unique<paradox::SecondaryIndexBuilder>(table, secondary[i].first));
            indexes.back()->spillToDisk();
            indexes.back()->reserve(rows);
        }
    }
    void attach(paradox::BlockWriter& writer)
    {
        if (!keyed)
            return;
        writer.addIndex(primary);
        for (const auto& index : indexes)
            writer.addIndex(*index);
    }
    // After the writer's finish(): the index files, from temps[1] on.
    void write(const std::vector<QString>& temps)
    {
        if (!keyed)
            return;
        primary.write(temps[1], true);
        for (std::size_t i = 0; i < indexes.size(); ++i)
            indexes[i]->write(temps[2 + 2 * i], temps[3 + 2 * i], true);
    }

    bool keyed;
    paradox::PrimaryIndexBuilder primary;
    std::vector<std::unique_ptr<paradox::SecondaryIndexBuilder>> indexes;
};

} // namespace

// Each entry gives the file, the identity it was read as, and the file whose owner and mode it
// takes when it is missing. The order here fixes the order of the temporary files TableIndexes
// writes.
void ParadoxRunTables::addIndexFiles(const Source& source, std::vector<ReplacedFile>& files) const
{
    const TableDescription& table = source.table->description();
    if (!table.keyed())
        return;
    // A missing primary index is written beside the table, with the table's owner and mode.
    files.push_back({table.primaryIndexPath(), source.indexReadAs, source.path});
    // Each index's records, then its tree, which takes their owner and mode when it is missing.
    for (std::size_t i = 0; i < source.secondaryReadAs.size(); ++i)
        files.push_back({source.secondaryReadAs[i].first, source.secondaryReadAs[i].second,
                         i % 2 == 1 ? source.secondaryReadAs[i - 1].first : QString()});
}

// For the archive, removal means any row under the cut-off.
bool ParadoxRunTables::blobFileChanges(const Source& source) const
{
    // The blobs of the rows it added; those of the rows it removes, which are freed as the new
    // table is written.
    const bool removes =
        &source == &m_schedule ? std::count(m_fate.begin(), m_fate.end(), Fate::Removed) > 0 : m_archiveRemoved > 0;
    return source.codec->blobsChanged() || (removes && source.codec->mayHoldBlobs());
}

void ParadoxRunTables::addBlobFile(const Source& source, std::vector<ReplacedFile>& files) const
{
    if (blobFileChanges(source))
        files.push_back({source.codec->blobs().path(), source.blobsReadAs, source.path});
}

// Writes the schedule's new files into the temporary paths commit() gives. With 100 rows, 3 added,
// 2 put back and 4 removed, the writer expects 101 rows.
void ParadoxRunTables::writeSchedule(const std::vector<QString>& temps)
{
    const TableDescription& table = m_schedule.table->description();
    qint64 live = m_schedule.rows + m_appendedRows + static_cast<qint64>(m_schedule.insertedAt.size());
    if (!m_fate.empty())
        live -= std::count(m_fate.begin(), m_fate.end(), Fate::Removed);
    paradox::BlockWriter writer(table, temps[0], live, m_schedule.autoIncrement, true);
    TableIndexes indexes(table, m_schedule.secondaryReadAs, live);
    indexes.attach(writer);
    // The validity checks see each row the change wrote as it is written: the added rows whole, the
    // others in the fields it wrote.
    std::vector<int> runFields;
    for (int i = 0; i < AssignmentFieldCount; ++i)
        runFields.push_back(scheduleField(i));
    const std::vector<int> numberField{scheduleField(Number)};
    // The fields a change wrote to a row. A renumbered row wrote only Number. A rewritten slot
    // with no mask, as apply() leaves, counts as all the assignment fields. Otherwise the mask
    // picks fields, and AllFields takes every one.
    const auto writtenFields = [&](qint64 row) {
        const Fate fate = m_fate[static_cast<std::size_t>(row)];
        if (fate == Fate::Renumbered)
            return numberField;
        const auto index = static_cast<std::size_t>(m_fateValue[static_cast<std::size_t>(row)]);
        if (index >= m_rewrittenFields.size())
            return runFields;
        std::vector<int> fields;
        const quint8 written = m_rewrittenFields[index];
        for (int i = 0; i < static_cast<int>(m_schedule.fields.size()); ++i) {
            const auto assignment = std::find(runFields.begin(), runFields.end(), i);
            if ((written & AllFields) || (assignment != runFields.end() &&
                                          (written & fieldBit(static_cast<int>(assignment - runFields.begin())))))
                fields.push_back(i);
        }
        return fields;
    };
    // `place` counts the records written, so the errors below name the row of the new table,
    // counting from 1.
    qint64 place = 0;
    QByteArray previous;
    const auto write = [&](const char* record) {
        // The added rows of a keyed table take keys past the rows it has, and the rows put back
        // their own places; a table whose rows were not in key order, or that repeats a key, is
        // refused and nothing is written.
        if (table.keyed()) {
            // The first record has nothing to follow. After it, equal keys end the write with a
            // key error naming the first field, and a smaller key ends it as damage.
            const int order = previous.isEmpty() ? -1 : m_schedule.codec->compareKeys(previous.constData(), record);
            if (order == 0)
                throw keyViolationError(
                    m_schedule.path,
                    QStringLiteral("%1 = %2").arg(table.field(0).name, m_schedule.codec->dumpText(record, 0, place)));
            if (order > 0)
                throw damagedError(m_schedule.path,
                                   QCoreApplication::translate("Store", "row %1 is out of the order of its primary key")
                                       .arg(place + 1));
            previous = QByteArray(record, table.recordSize());
        }
        ++place;
        writer.add(record);
        countWritten();
    };
    mergeInserted(
        m_schedule,
        [&](const std::function<void(const char*)>& emit) {
            forEachScheduleRow(
                [&](qint64 row, const char* record) {
                    // Rows kept as they were, and rows put back, are not checked.
                    if (!m_schedule.checks.fields().empty()) {
                        if (row >= m_schedule.rows)
                            m_schedule.checks.require(*m_schedule.codec, record, place);
                        else if (!m_fate.empty() && m_fate[static_cast<std::size_t>(row)] != Fate::Kept)
                            m_schedule.checks.require(*m_schedule.codec, record, place, writtenFields(row));
                    }
                    emit(record);
                },
                [&](const char* record) { m_schedule.codec->releaseBlobs(record); }, &m_schedule.seen);
        },
        write);
    // The writer is finished before the index builders write, because they are fed by it.
    writer.finish();
    m_schedule.seen.written = writer.identity();
    indexes.write(temps);
    // The blobs of the rows it added, after the blob file as it was; those of the rows it removed
    // freed.
    if (blobFileChanges(m_schedule))
        m_schedule.codec->blobs().write(temps.back());
}

// Writes the archive's new files. Rows later than the cut-off are dropped and their blobs freed,
// and they still count for progress, since the total counts every row read.
void ParadoxRunTables::writeArchive(const std::vector<QString>& temps)
{
    const TableDescription& table = m_archive.table->description();
    const qint64 live = m_archive.rows - m_archiveRemoved + static_cast<qint64>(m_archive.insertedAt.size());
    paradox::BlockWriter writer(table, temps[0], live, m_archive.autoIncrement, true);
    TableIndexes indexes(table, m_archive.secondaryReadAs, live);
    indexes.attach(writer);
    mergeInserted(
        m_archive,
        [&](const std::function<void(const char*)>& emit) {
            readRecords(
                m_archive,
                [&](qint64 row, const char* record) {
                    if (!m_archiveCutOff || !laterThan(m_archive, record, row, *m_archiveCutOff)) {
                        emit(record);
                    } else {
                        m_archive.codec->releaseBlobs(record);
                        countWritten();
                    }
                },
                &m_archive.seen);
        },
        [&](const char* record) {
            writer.add(record);
            countWritten();
        });
    writer.finish();
    m_archive.seen.written = writer.identity();
    indexes.write(temps);
    if (blobFileChanges(m_archive))
        m_archive.codec->blobs().write(temps.back());
}

// Reports progress every 8192 records, e.g. at 8192, 16384 and so on, against the total commit()
// set.
void ParadoxRunTables::countWritten()
{
    if (++m_commitRecordsDone % 8192 == 0)
        workProgress(m_commitRecordsDone, m_commitRecords);
}

// Ends a transaction. Unchanged tables are left alone; the changed ones are written through
// commitTableFiles, and then every held change is dropped and the tables closed.
void ParadoxRunTables::commit()
{
    // Closed: a table this process holds open could not be replaced on Windows.
    m_original.reset();
    std::vector<Source*> changed;
    for (Source* source : {&m_schedule, &m_archive})
        if (changes(*source))
            changed.push_back(source);
    if (changed.empty()) {
        m_inTransaction = false;
        return;
    }
    // A change in read-only mode is refused here rather than when it was made.
    if (m_access == StoreAccess::ReadOnly)
        throw readingOnlyError(changed.front()->path);

    std::vector<ReplacedFile> files;
    // Lets the callback split the temporary paths by table: each table's slice starts at its own
    // first entry and ends at the next table's.
    std::vector<std::size_t> firstFile; // of each changed table in `files`
    for (Source* source : changed) {
        paradox::checkWritable(source->table->description());
        // A keyed table that grows past what its primary index can count is refused, as in memory.
        if (source == &m_schedule)
            paradox::PrimaryIndexBuilder::requireRoomFor(m_schedule.table->description(),
                                                         m_schedule.rows + m_appendedRows +
                                                             static_cast<qint64>(m_schedule.insertedAt.size()) -
                                                             std::count(m_fate.begin(), m_fate.end(), Fate::Removed));
        firstFile.push_back(files.size());
        // Emptied so the stamps and identities the write records are this commit's.
        source->seen = {};
        // The table comes first in its slice, then its indexes, then its blob file, the order
        // writeSchedule and writeArchive read temps in.
        files.push_back({source->path, source->readAs, {}, source->hold.get(), &source->seen});
        addIndexFiles(*source, files);
        addBlobFile(*source, files);
    }
    // The records the new files are written from, for the progress of the commit.
    m_commitRecords = 0;
    m_commitRecordsDone = 0;
    // Rows read from the tables, plus rows put back and appended: the records the writers pass.
    for (Source* source : changed)
        m_commitRecords += source->rows + static_cast<qint64>(source->insertedAt.size()) +
                           (source == &m_schedule ? m_appendedRows : 0);
    workProgress(0, m_commitRecords);
    const QString warning = commitTableFiles(
        files,
        [&](const std::vector<QString>& temps) {
            for (std::size_t i = 0; i < changed.size(); ++i) {
                const auto first = temps.begin() + static_cast<std::ptrdiff_t>(firstFile[i]);
                const auto end = i + 1 < changed.size() ? temps.begin() + static_cast<std::ptrdiff_t>(firstFile[i + 1])
                                                        : temps.end();
                if (changed[i] == &m_schedule)
                    writeSchedule(std::vector<QString>(first, end));
                else
                    writeArchive(std::vector<QString>(first, end));
            }
        },
        m_hooks);
    // Cleared only after the files were replaced. If commitTableFiles throws, the transaction
    // stays open for rollback().
    m_inTransaction = false;
    discardChanges();
    m_schedule.table.reset();
    m_schedule.hold.reset();
    m_archive.table.reset();
    m_archive.hold.reset();
    // The warning is given after the state is reset, so a warning that throws leaves nothing held.
    if (!warning.isEmpty())
        warn(warning);
}

// Releases the scratch files and the memory the per-row arrays held. The tables stay open:
// commit() and rollback() close them themselves.
void ParadoxRunTables::discardChanges() noexcept
{
    m_original.reset();
    m_appended.reset();
    m_appendedRows = 0;
    m_fate.clear();
    m_fate.shrink_to_fit();
    m_fateValue.clear();
    m_fateValue.shrink_to_fit();
    m_rewritten.reset();
    m_rewrittenRows = 0;
    m_rewrittenFields.clear();
    for (Source* source : {&m_schedule, &m_archive}) {
        source->inserted.reset();
        source->insertedAt.clear();
        source->insertedAt.shrink_to_fit();
    }
    m_archiveCutOff.reset();
    m_archiveRemoved = 0;
    m_counted.reset();
}

// Outside a transaction there is nothing to undo, and the open tables are kept.
void ParadoxRunTables::rollback() noexcept
{
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    // Nothing reached the tables; the added rows and the autoincrement counter are read afresh.
    discardChanges();
    m_schedule.table.reset();
    m_schedule.hold.reset();
    m_archive.table.reset();
    m_archive.hold.reset();
}

} // namespace advrestore
