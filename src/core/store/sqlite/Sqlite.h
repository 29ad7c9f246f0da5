#pragma once

#include "store/Value.h"

#include "store/StoreError.h"
#include <QByteArrayView>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace advrestore::sqlite {

/// The StoreError of an SQLite result code for a file: in use, read-only, disk full, damaged, key
/// violation … with SQLite's own words where they help, and for a failure of the disk the step
/// that failed and the system's reason (db may be null). Take it at once after the failed call:
/// the next call on the connection replaces what SQLite says.
StoreError failure(sqlite3* db, int code, const QString& file);
/// Has SQLite tell this program which file failed and why, so that failure() can say it. Called
/// by the first connection; no effect once SQLite has started otherwise.
void useSqliteLog();
/// Raises failure().
[[noreturn]] void fail(sqlite3* db, int code, const QString& file);

/// One prepared statement of a connection: binds by parameter number, steps, reads the columns
/// of the current row. A failure raises StoreError naming the file the statement works on.
class Statement
{
public:
    Statement() = default;
    explicit operator bool() const { return m_statement != nullptr; }

    /// A value SQLite refuses (too long, or no such parameter) raises StoreError.
    void bind(int parameter, const Value& value);
    void bind(int parameter, qint64 value);
    void bind(int parameter, int value) { bind(parameter, qint64{value}); }
    void bind(int parameter, double value);
    void bind(int parameter, std::nullptr_t);
    /// Text already in UTF-8.
    void bindText(int parameter, QByteArrayView utf8);
    /// The next row: true when there is one, false at the end.
    bool step();
    /// Steps to the end, for a statement that changes rather than reads.
    void run();
    /// Ready for the next use: back to its start, parameters unbound.
    void reset() noexcept;

    /// The columns of its rows.
    int columns() const;
    /// The columns of the row step() moved to; reading one where there is none (before the first
    /// step, after the last, past the last column) raises StoreError.
    Value value(int column) const;
    /// Of a column that holds text, its UTF-8 bytes, valid until the next step; else nothing.
    std::optional<QByteArrayView> textBytes(int column) const;
    qint64 integer(int column) const;
    /// Appends a column's value as it is stored: its type, then its bytes (a text or blob with its
    /// length), with no conversion.
    void appendStored(int column, QByteArray& out) const;
    QString text(int column) const;

private:
    friend class Connection;
    struct Finalizer
    {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    Statement(sqlite3* db, sqlite3_stmt* statement, QString file);
    void check(int code) const;
    /// A column read needs a row and a column there: SQLite's answer otherwise is undefined.
    sqlite3_stmt* row(int column) const;

    sqlite3* m_db = nullptr;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
    QString m_file;
    int m_columns = 0; // of its rows: a prepared statement's columns do not change
    bool m_onRow = false;
};

/// Resets a statement kept for reuse when a scope ends, whatever way it ends.
class ResetWhenDone
{
public:
    explicit ResetWhenDone(Statement& statement) : m_statement(statement) {}
    ~ResetWhenDone() { m_statement.reset(); }
    ResetWhenDone(const ResetWhenDone&) = delete;
    ResetWhenDone& operator=(const ResetWhenDone&) = delete;

private:
    Statement& m_statement;
};

/// An SQL function of the connection's, called with a rowid and then a row's values, that hands
/// them to `visit` (the values field by field, from the first) and gives 1: a statement that copies
/// or deletes rows reads each as it goes by calling it in its WHERE. Removed from the connection
/// with the object.
class RowFunction
{
public:
    using Visit = std::function<void(RowId, const RowValues&)>;
    RowFunction(sqlite3* db, const char* name, Visit visit);
    ~RowFunction();
    RowFunction(const RowFunction&) = delete;
    RowFunction& operator=(const RowFunction&) = delete;

private:
    sqlite3* m_db;
    std::string m_name;
    Visit m_visit;
    RowValues m_values;
};

/// One connection to an SQLite file, closed with the object. Result codes are SQLite's extended
/// ones; failures raise StoreError naming the file given.
class Connection
{
public:
    Connection() = default;
    enum class Open { ReadWrite, Create, ReadOnly };
    /// Opens the file (creating it when asked; for reading only, when asked, so that nothing in
    /// it changes), for use from one thread at a time.
    explicit Connection(const QString& path, bool create = false);
    Connection(const QString& path, Open open);
    explicit operator bool() const { return m_db != nullptr; }
    sqlite3* get() const { return m_db.get(); }

    Statement prepare(const std::string& sql, const QString& file) const;
    /// Runs one or more statements that give no rows.
    void exec(const std::string& sql, const QString& file) const;
    /// Runs a statement and gives its result code instead of raising, for what may fail harmlessly.
    int tryExec(const char* sql) const noexcept;
    void setBusyTimeout(int msecs) const;
    /// Rows changed by the last statement.
    qint64 changes() const;
    /// The rowid of the row the last INSERT added.
    qint64 lastInsertRowId() const;
    /// Whether no transaction is open.
    bool autocommit() const;
    [[noreturn]] void fail(int code, const QString& file) const { sqlite::fail(m_db.get(), code, file); }
    StoreError failure(int code, const QString& file) const { return sqlite::failure(m_db.get(), code, file); }

private:
    struct Closer
    {
        void operator()(sqlite3* db) const noexcept;
    };
    std::unique_ptr<sqlite3, Closer> m_db;
};

} // namespace advrestore::sqlite
