#pragma once

#include "BlockReader.h"
#include "RecordCodec.h"
#include "TableCommit.h"
#include "ValidityChecks.h"
#include "store/FileIdentity.h"
#include "store/FolderLock.h"
#include "store/RunTables.h"
#include "store/StoreHooks.h"

#include <QDateTime>
#include <QTemporaryFile>

#include <memory>
#include <optional>

namespace advrestore {

/// The run's two tables as Paradox files whose rows keep their order through a run (without a
/// primary key, or keyed on an autoincrement field the added rows continue), read block by block
/// from disk and written as new files, with their indexes, through the swap journal at commit. Memory does not follow
/// the size of the tables: a run keeps one block of each table at a time, the rows it adds and rewrites in temporary
/// files, and five bytes per schedule row for what becomes of it. An undo goes the same way: the
/// rows it puts back wait in a temporary file with their places, and join the rows as the new files
/// are written.
class ParadoxRunTables : public RunTables, public UndoTables
{
public:
    ParadoxRunTables(QString schedulePath, QString archivePath, StoreAccess access, StoreHooks hooks = {});
    ~ParadoxRunTables() override;

    const Fields& scheduleFields() override;
    const Fields& archiveFields() override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    /// Every field: a record's fields are read only when asked for.
    std::unique_ptr<RowCursor> restorableRows(double cutOff, const QStringList& fields = {}) override;
    qint64 countRestorable(double cutOff) override;
    RowId appendToSchedule(const RowValues& values) override;
    qint64 removeRestored(double cutOff, const std::function<void(RowId, const RowValues&)>& removed = {}) override;
    std::vector<ScheduleDate> scheduleDates() override;
    void scanSchedule(const ScheduleVisit& visit) override;
    void apply(const ChangeBatch& batch) override;
    std::optional<RowIdsAfterCommit> rowIdsAfterCommit() override { return RowIdsAfterCommit::ByPosition; }
    std::vector<RowId> appendedRows() override;
    bool scheduleTextBlankIsEmpty() override { return true; }
    void setRemovedRowsVisitor(std::function<void(RowId, const RowValues&)> visit) override
    {
        m_removedRows = std::move(visit);
    }

    // Undo: rows by their place in the table as read; the places given to inserts ascend.
    void updateScheduleRow(RowId row, const RowValues& values) override;
    void removeScheduleRow(RowId row) override;
    std::optional<RowId> insertIntoSchedule(qint64 position, const RowValues& values) override;
    std::optional<RowId> insertIntoArchive(qint64 position, const RowValues& values) override;

    struct Source
    {
        QString path;
        std::unique_ptr<paradox::BlockReader> table; // its description and block chain
        std::unique_ptr<paradox::RecordCodec> codec;
        qint32 autoIncrement = 0; // the counter, as new rows take numbers
        Fields fields;
        qint64 rows = 0;
        std::optional<int> dateField;
        paradox::ValidityChecks checks; // read at the start of the change
        // What the file held when it was read, to notice another program changing it, and the hold
        // that keeps other writers out where the system can (Windows) from then to the commit.
        FileIdentity readAs;
        std::unique_ptr<platform::FileHold> hold;
        // Of a keyed table: the same of its primary index and of each maintained secondary
        // index's records and tree, which the commit rewrites with it.
        FileIdentity indexReadAs;
        std::vector<std::pair<QString, FileIdentity>> secondaryReadAs;
        FileIdentity blobsReadAs; // its blob file, which the rows a run adds may add to
        // Rows an undo puts back, as records, and the place each takes among the rows (from 0).
        std::unique_ptr<QTemporaryFile> inserted;
        std::vector<qint64> insertedAt;
        // What the commit's writing learnt of the old file and the new one.
        SeenWhileWriting seen;
    };

private:
    enum class Fate : quint8 { Kept, Removed, Renumbered, Rewritten };

    Source& open(Source& source);
    int scheduleField(int assignmentField);
    bool laterThan(const Source& source, const char* record, qint64 row, double cutOff) const;
    qint64 countLater(double cutOff);
    // Calls `visit` with each schedule row as it stands now, removed rows left out.
    // `seen`: the pass reads the file whole and tells what it held.
    void forEachScheduleRow(const std::function<void(qint64, const char*)>& visit,
                            const std::function<void(const char*)>& removed = {}, SeenWhileWriting* seen = nullptr);
    void readRewritten(qint32 index, char* record);
    void readOriginal(qint64 row, char* record);
    // The record a row has now, before a change to it; for a row of the table as read, its
    // Rewritten fate with the index of its new record, as apply() gives it.
    qint32 rewrittenRow(qint64 row, char* record);
    // From the first change on, the fate of every schedule row; refuses a row that is not there.
    void requireRow(qint64 row);
    void insertInto(Source& source, qint64 position, const RowValues& values);
    // Each row of the table as written: `visit` with its record, and the inserted rows at their
    // places among those `rows` gives.
    void mergeInserted(Source& source, const std::function<void(const std::function<void(const char*)>&)>& rows,
                       const std::function<void(const char*)>& visit);
    bool changes(const Source& source) const;
    // Each writes the new table to the first of `temps`, and for a keyed one its primary index and
    // each maintained secondary index (records, tree) to the next.
    void writeSchedule(const std::vector<QString>& temps);
    void writeArchive(const std::vector<QString>& temps);
    // The files a commit writes for a table beyond the .DB: its primary and secondary indexes.
    void addIndexFiles(const Source& source, std::vector<ReplacedFile>& files) const;
    // The blob file, last of a table's files, when the rows a run adds added blobs to it or the
    // rows it removes may free some.
    void addBlobFile(const Source& source, std::vector<ReplacedFile>& files) const;
    bool blobFileChanges(const Source& source) const;
    /// Counts a record read for the new files, reporting the commit's progress now and then.
    void countWritten();
    void discardChanges() noexcept;

    StoreAccess m_access;
    StoreHooks m_hooks;
    Source m_schedule;
    Source m_archive;
    std::unique_ptr<FolderLock> m_lock;
    std::array<int, AssignmentFieldCount> m_fields{};
    bool m_fieldsKnown = false;
    bool m_inTransaction = false;

    // Rows added to the schedule, as records, numbered on from its own rows.
    std::unique_ptr<QTemporaryFile> m_appended;
    qint64 m_appendedRows = 0;
    qint64 m_commitRecords = 0;
    qint64 m_commitRecordsDone = 0;
    // The fate of each schedule row, and the new number or the record of a rewritten one.
    std::vector<Fate> m_fate;
    std::vector<qint32> m_fateValue;
    std::unique_ptr<QTemporaryFile> m_rewritten;
    // Of each rewritten row, the assignment fields an undo wrote (fieldBit), AllFields for any
    // other; empty in a run, which writes the assignment fields.
    std::vector<quint8> m_rewrittenFields;
    std::unique_ptr<QFile> m_original; // the schedule, open while a batch reads rows to rewrite
    // A stretch of it: a batch goes through its rows in order, and reads them a stretch at a time.
    QByteArray m_window;
    qint64 m_windowOffset = 0;
    std::function<void(RowId, const RowValues&)> m_removedRows;
    std::optional<std::pair<double, qint64>> m_counted; // the archive rows later than a cut-off
    qint32 m_rewrittenRows = 0;
    // Archive rows later than this are deleted.
    std::optional<double> m_archiveCutOff;
    qint64 m_archiveRemoved = 0;
};

} // namespace advrestore
