#pragma once

#include "Sqlite.h"
#include "store/FolderLock.h"
#include "store/RowCursor.h"
#include "store/StoreWork.h"
#include "store/TableFormat.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace advrestore {

/// Refuses a table whose full path SQLite could not open, with its journals beside it: Unsupported,
/// naming `shown` and the lengths.
void requireOpenablePath(const QString& absolutePath, const QString& shown);

/// Tables kept as SQLite 3 files, each holding one table named after the file's stem. All files
/// share one connection (the first opened is the main database, the others are attached), so one
/// transaction spans them and commits atomically through SQLite's rollback journals.
class SqliteStore : public StoreWork
{
public:
    /// A store for reading only leaves a file kept in WAL mode as it is.
    explicit SqliteStore(StoreAccess access = StoreAccess::ReadWrite);
    ~SqliteStore() override;

    const Fields& fields(const QString& path);
    std::unique_ptr<RowCursor> select(const SelectRequest& request);
    qint64 count(const SelectRequest& request);
    qint64 remove(const QString& path, const std::optional<GreaterThan>& where);
    /// Gives the new row's identity.
    RowId insert(const QString& path, const RowValues& values);
    /// As insert(), an SQLite table keeping no order of its own, for a row that goes back: under
    /// the rowid its values give it, or, where another row holds that rowid now, under a new one,
    /// which it gives. Where another unique key refuses the row, raises StoreError (key violation)
    /// naming the row that holds the key.
    std::optional<RowId> insertAt(const QString& path, qint64, const RowValues& values);
    void updateRow(const QString& path, RowId row, const RowValues& values);
    void removeRow(const QString& path, RowId row);
    /// Begins the one transaction over every open table, after checking that each file is whole
    /// (SQLite's quick check): a damaged table is refused, named, before anything is written.
    void begin();
    /// Commits; refuses, rolling back, when another program cut a file short during the
    /// transaction. A commit that SQLite completed but could not make durable in every respect
    /// commits, with a warning.
    void commit();
    void rollback() noexcept;

    /// After a failed transaction: the journals that a rollback could not play back and that
    /// hold the tables as they were, for a person who must not delete them. Empty when none.
    QString journalsLeft() const override;

    /// The page cache of each table file, in KiB.
    static constexpr int CacheKib = 8192;
    /// How much of a table file is read through a mapping, where it is (Windows).
    static constexpr qint64 MappedBytes = qint64{2} << 30;
    /// Sets the page cache of a table file, in KiB.
    void setCache(const QString& path, int kib);

    /// For statements of the run's own over the store's connection: the quoted schema and name
    /// of a table file's table (opening it when needed), and a quoted column by field name.
    const std::string& qualifiedName(const QString& path) { return table(path).qualified; }
    const QString& tableName(const QString& path) { return table(path).name; }
    const QString& schemaName(const QString& path) { return table(path).schema; }
    std::string columnName(const QString& path, const QString& field) { return fieldName(table(path), field); }
    sqlite::Statement prepare(const std::string& sql, const QString& file) const { return m_db.prepare(sql, file); }
    /// An SQL function for those statements that reads the rows it is called with.
    std::unique_ptr<sqlite::RowFunction> rowFunction(const char* name, sqlite::RowFunction::Visit visit) const
    {
        return std::make_unique<sqlite::RowFunction>(m_db.get(), name, std::move(visit));
    }

private:
    struct Table
    {
        QString path;
        QString schema;
        QString name;
        std::string qualified; // "schema"."table", quoted
        Fields fields;
        bool wal = false;      // the file is kept in WAL mode
        bool switched = false; // and is in a rollback journal for the transaction in hand
        qint64 sizeAtBegin = 0;
        // Prepared INSERT and UPDATE statements by the fields they set.
        std::map<std::vector<int>, sqlite::Statement> inserts;
        std::map<std::vector<int>, sqlite::Statement> updates;
        sqlite::Statement removeRow;
        sqlite::Statement rowTaken; // whether a row holds an identity
    };

    Table& table(const QString& path);
    Table& openTable(const QString& path, const QString& key);
    void readSchema(Table& table);
    std::string fieldName(const Table& table, const QString& name) const;
    int fieldIndex(const Table& table, const QString& name) const;
    std::string whereSql(const Table& table, const std::optional<GreaterThan>& where) const;
    Fields selectedFields(const Table& table, const SelectRequest& request) const;
    std::string selectSql(const Table& table, const SelectRequest& request);
    void bindCondition(sqlite::Statement& statement, const std::optional<GreaterThan>& where);
    void bindRowValues(sqlite::Statement& statement, const Table& table, const RowValues& values);
    QString busyFile() const;
    /// The table files, for a failure of a transaction over all of them.
    QString tablesText() const;
    // The first row other than `except` that holds the values of `values` in the columns of one of
    // the table's unique keys, with the key's columns; nothing when none does.
    std::optional<std::pair<RowId, QString>> holderOfUniqueKey(const Table& info, const RowValues& values);
    void checkWhole(const Table& info, bool quickCheck);
    // Plays back a journal that a failed rollback left, by reading each file again.
    void settleJournals() noexcept;
    /// The journal mode of a table's file, after setting it when `mode` is given.
    QString journalMode(const Table& info, const char* mode = nullptr);
    void restoreWal() noexcept;

    // The folders whose writer this store is; held before any table file is opened for writing.
    std::map<QString, std::unique_ptr<FolderLock>> m_locks;
    sqlite::Connection m_db;
    std::map<QString, Table> m_tables;
    // Paths as callers spell them, so that a hot path never asks the file system again.
    std::unordered_map<QString, Table*> m_byPath;
    int m_attached = 0;
    bool m_inTransaction = false;
    StoreAccess m_access;
};

/// An SQL identifier in double quotes, inner quotes doubled.
std::string quoteIdentifier(const QString& name);

} // namespace advrestore
