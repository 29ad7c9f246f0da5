#pragma once

#include "SqliteStore.h"
#include "store/StoreRunTables.h"

#include <map>
#include <optional>

namespace advrestore {

/// The run's operations on SQLite tables in statements of their own: the restorable rows copied by
/// one `INSERT … SELECT`, the dates counted by `GROUP BY`, and changes written
/// through prepared statements by row identity.
class SqliteRunTables : public StoreRunTables<SqliteStore>
{
public:
    SqliteRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access);

    qint64 copyRestorable(double cutOff, int nameLength, const std::function<void(qint64, double)>& progress) override;
    qint64 removeRestored(double cutOff, const std::function<void(RowId, const RowValues&)>& removed = {}) override;
    std::vector<ScheduleDate> scheduleDates() override;
    void scanSchedule(const ScheduleVisit& visit) override;
    void beginWriting() override;
    void apply(const ChangeBatch& batch) override;
    bool numbersMustStayUnique() override;
    std::optional<RowIdsAfterCommit> rowIdsAfterCommit() override { return RowIdsAfterCommit::Kept; }
    std::vector<RowId> appendedRows() override;
    void setRemovedRowsVisitor(std::function<void(RowId, const RowValues&)> visit) override;
    bool scheduleTextBlankIsEmpty() override { return false; }
    void begin() override;

private:
    /// The schedule's page cache while the changes are written, in KiB.
    static constexpr int WriteCacheKib = 24576;

    std::string column(const QString& path, int assignmentField);
    /// Runs a yes-or-no question about the schedule's schema: ?1 its table, ?2 its schema, ?3 the
    /// name of an assignment field.
    bool scheduleSchemaAnswers(const char* question, int field);

    sqlite::Statement m_remove;
    // While removed rows are read: the delete that hands each to the function that reads it.
    std::function<void(RowId, const RowValues&)> m_removedRows;
    std::unique_ptr<sqlite::RowFunction> m_readRemoved;
    sqlite::Statement m_removeReading;
    sqlite::Statement m_renumber;
    std::map<quint8, sqlite::Statement> m_rewrites; // by the fields they write
    int m_nameWidth = 0;
    std::optional<bool> m_numbersUnique;
    std::optional<qint64> m_lastRowBefore; // the schedule's highest rowid when the transaction began
};

} // namespace advrestore
