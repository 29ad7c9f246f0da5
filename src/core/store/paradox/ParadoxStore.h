#pragma once

#include "ParadoxTable.h"
#include "ValidityChecks.h"
#include "store/FileIdentity.h"
#include "store/FolderLock.h"
#include "store/RowCursor.h"
#include "store/StoreHooks.h"
#include "store/StoreWork.h"
#include "store/TableFormat.h"

#include <QDateTime>

#include <map>
#include <memory>
#include <unordered_map>

namespace advrestore {

/// Tables kept as Paradox files. A table is read whole into memory when first named; changes stay
/// in memory until commit, which writes new files beside the old ones and swaps them in through a
/// swap journal, so that a crash at any moment leaves either all old tables or all new ones.
/// A store that may write holds the lock of each folder it opens from the first open to its end,
/// and completes or discards a swap that an interrupted writer left; one that only reads never
/// changes a file, and completes a pending swap only when it can take the lock at once.
class ParadoxStore : public StoreWork
{
public:
    explicit ParadoxStore(StoreAccess access = StoreAccess::ReadWrite, StoreHooks hooks = {});
    ~ParadoxStore() override;

    const Fields& fields(const QString& path);
    std::unique_ptr<RowCursor> select(const SelectRequest& request);
    qint64 count(const SelectRequest& request);
    qint64 remove(const QString& path, const std::optional<GreaterThan>& where);
    /// Gives the new row's identity.
    RowId insert(const QString& path, const RowValues& values);
    /// Appends the bytes the fields of a row take as stored (ParadoxTable::appendStoredField).
    void appendStoredFields(const QString& path, RowId row, const std::vector<int>& fields, QByteArray& out);
    /// Gives nothing: a row's place in a Paradox table is no identity another row can hold.
    std::optional<RowId> insertAt(const QString& path, qint64 position, const RowValues& values);
    void updateRow(const QString& path, RowId row, const RowValues& values);
    /// Whether the table keeps its rows in the order of a primary key.
    bool keyed(const QString& path) { return entry(path).table->keyed(); }
    /// For each row by its identity now, its place in the table as the commit writes it; -1 for a
    /// row removed (ParadoxTable::placesAfterSave).
    std::vector<qint64> placesAfterSave(const QString& path) { return entry(path).table->placesAfterSave(); }
    /// The rows added since the table was read, ascending.
    std::vector<RowId> appendedRows(const QString& path);
    /// Every field of a row.
    RowValues rowValues(const QString& path, RowId row);
    void removeRow(const QString& path, RowId row);
    void begin();
    void commit();
    void rollback() noexcept;

private:
    struct Entry
    {
        std::shared_ptr<ParadoxTable> table; // shared with the cursors that read it
        Fields fields;
        // What the table file and its primary index held when read, to notice another program
        // changing them before the commit.
        FileIdentity readAs;
        FileIdentity indexReadAs;
        FileIdentity blobsReadAs; // its blob file
        qint64 rowsRead = 0;      // the rows it had when read
        // The same of each maintained secondary index, its records (.X) and its tree (.Y).
        std::vector<std::pair<QString, FileIdentity>> secondaryReadAs;
        // Keeps other writers out where the system can (Windows), from the reading to the commit.
        std::unique_ptr<platform::FileHold> hold;
        // Rows by value of one field, built for equality selections and dropped when it changes.
        // The places insertAt() gave the rows it added last, in the order it added them; they
        // take them at the commit.
        std::vector<qint64> placeAt;
        // The table's validity checks, read when the change begins, and the rows the change wrote
        // with the fields it wrote, which the checks see before the commit.
        paradox::ValidityChecks checks;
        std::map<RowId, std::vector<int>> written;
    };

    Entry& entry(const QString& path);
    // The table of a change, in the transaction.
    Entry& changing(const QString& path);
    std::vector<qint64> matching(Entry& entry, const std::optional<GreaterThan>& where);
    void writeAll();
    // Refuses a row the change wrote that breaks the table's validity checks.
    static void requireValid(const Entry& e);

    StoreAccess m_access;
    StoreHooks m_hooks;
    std::map<QString, std::unique_ptr<Entry>> m_tables;
    std::unordered_map<QString, Entry*> m_byPath;
    std::map<QString, std::unique_ptr<FolderLock>> m_locks; // by folder
    bool m_inTransaction = false;
};

} // namespace advrestore
