#include "Sqlite.h"

#include "GatheredWrites.h"
#include "store/BusyWait.h"
#include "store/StoreError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <sqlite3.h>

#include <stdexcept>

namespace advrestore::sqlite {

namespace {

// The step of the disk's work that failed, which SQLite's message ("disk I/O error") does not say.
const char* failedStep(int code)
{
    switch (code) {
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_DIR_FSYNC:
        return "flushing to the disk";
    case SQLITE_IOERR_WRITE:
        return "writing";
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ:
        return "reading";
    case SQLITE_IOERR_DELETE:
    case SQLITE_IOERR_DELETE_NOENT:
        return "removing a journal";
    case SQLITE_IOERR_TRUNCATE:
        return "truncating";
    case SQLITE_IOERR_FSTAT:
    case SQLITE_IOERR_ACCESS:
        return "looking at a file";
    case SQLITE_IOERR_LOCK:
    case SQLITE_IOERR_RDLOCK:
    case SQLITE_IOERR_UNLOCK:
    case SQLITE_IOERR_CHECKRESERVEDLOCK:
        return "locking";
    default:
        return nullptr;
    }
}

// What SQLite logged of the last failure of the disk on this thread: which file, which call, and
// the system's reason, which its result codes do not carry.
struct LoggedFailure
{
    int code = SQLITE_OK;
    QString file;
    QString reason;
};
thread_local LoggedFailure lastLogged;

void logged(void*, int code, const char* message)
{
    const int primary = code & 0xff;
    if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN && primary != SQLITE_FULL)
        return;
    // "os_unix.c:41209: (5) full_fsync(/srv/adv/AdvBlock.db-journal) - Input/output error"
    static const QRegularExpression form(QStringLiteral("^\\S+: \\((-?\\d+)\\) \\w+\\((.*)\\) - (.*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromUtf8(message));
    if (!match.hasMatch())
        return;
    const int system = match.captured(1).toInt();
    lastLogged = {code, match.captured(2), system != 0 ? qt_error_string(system) : match.captured(3)};
}

} // namespace

void useSqliteLog()
{
    // Process-wide, and only before SQLite starts: the first connection asks for it.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_LOG, logged, nullptr) == SQLITE_OK;
    Q_UNUSED(configured);
}

StoreError failure(sqlite3* db, int code, const QString& file)
{
    LoggedFailure disk;
    std::swap(disk, lastLogged);
    const bool diskNamed = disk.code == code && !disk.file.isEmpty();
    const QString shown = QDir::toNativeSeparators(diskNamed ? disk.file : file);
    // SQLite's message while it is still this failure's; its text of the code otherwise.
    QString detail = db && sqlite3_extended_errcode(db) == code ? QString::fromUtf8(sqlite3_errmsg(db))
                                                                : QString::fromUtf8(sqlite3_errstr(code));
    const int primary = code & 0xff;
    if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
        // "disk I/O error when flushing to the disk: Input/output error"
        if (const char* step = failedStep(code))
            detail += QStringLiteral(" when %1").arg(QString::fromLatin1(step));
        const int kept = db ? sqlite3_system_errno(db) : 0;
        if (diskNamed)
            detail += QStringLiteral(": ") + disk.reason;
        else if (kept != 0)
            detail += QStringLiteral(": ") + qt_error_string(kept);
    }
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return inUseError(file);
    case SQLITE_READONLY:
        return readOnlyError(file);
    case SQLITE_NOTADB:
        return StoreError(StoreError::Kind::Damaged,
                          QCoreApplication::translate("Store", "%1 is not a database file").arg(shown));
    case SQLITE_CORRUPT:
        return StoreError(StoreError::Kind::Damaged,
                          QCoreApplication::translate(
                              "Store", "%1: the table is damaged (%2); nothing was changed. Restore it from a backup")
                              .arg(shown, detail));
    case SQLITE_FULL:
        return diskFullError(diskNamed ? disk.file : file);
    case SQLITE_TOOBIG:
        return StoreError(StoreError::Kind::InvalidValue, QStringLiteral("%1: %2").arg(shown, detail));
    case SQLITE_IOERR:
        return StoreError(StoreError::Kind::CannotWrite, QStringLiteral("%1: %2").arg(shown, detail));
    case SQLITE_CANTOPEN:
        return StoreError(!QFileInfo::exists(file)             ? StoreError::Kind::NotFound
                          : sqlite3_system_errno(db) == EACCES ? StoreError::Kind::CannotRead
                                                               : StoreError::Kind::CannotWrite,
                          QCoreApplication::translate("Store", "%1 cannot be opened (%2)").arg(shown, detail));
    case SQLITE_CONSTRAINT:
        // A unique key two rows would share; or a value a CHECK, NOT NULL or the like refuses.
        return StoreError(code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY
                              ? StoreError::Kind::KeyViolation
                              : StoreError::Kind::InvalidValue,
                          QStringLiteral("%1: %2").arg(shown, detail));
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return StoreError(StoreError::Kind::ReadOnly, QStringLiteral("%1: %2").arg(shown, detail));
    case SQLITE_PROTOCOL: // a lock race with another program, past SQLite's retries
        return inUseError(file);
    case SQLITE_SCHEMA:
        return StoreError(StoreError::Kind::ChangedElsewhere, QStringLiteral("%1: %2").arg(shown, detail));
    case SQLITE_NOLFS:
        return StoreError(StoreError::Kind::Unsupported, QStringLiteral("%1: %2").arg(shown, detail));
    case SQLITE_NOMEM:
        throw std::bad_alloc();
    default:
        return StoreError(QStringLiteral("%1: %2").arg(shown, detail));
    }
}

void fail(sqlite3* db, int code, const QString& file)
{
    throw failure(db, code, file);
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept
{
    sqlite3_finalize(statement);
}

Statement::Statement(sqlite3* db, sqlite3_stmt* statement, QString file)
    : m_db(db), m_statement(statement), m_file(std::move(file)),
      m_columns(statement ? sqlite3_column_count(statement) : 0)
{
}

void Statement::bind(int parameter, const Value& value)
{
    struct Binder
    {
        Statement& statement;
        int parameter;
        void operator()(std::monostate) const { statement.bind(parameter, nullptr); }
        void operator()(qint64 v) const { statement.bind(parameter, v); }
        void operator()(double v) const { statement.bind(parameter, v); }
        void operator()(const QString& v) const { statement.bindText(parameter, v.toUtf8()); }
        void operator()(const QByteArray& v) const
        {
            // As for text: a null pointer would bind NULL, not the empty blob.
            statement.check(sqlite3_bind_blob64(statement.m_statement.get(), parameter, v.isNull() ? "" : v.constData(),
                                                static_cast<sqlite3_uint64>(v.size()), SQLITE_TRANSIENT));
        }
    };
    std::visit(Binder{*this, parameter}, value);
}

void Statement::check(int code) const
{
    if (code != SQLITE_OK)
        fail(m_db, code, m_file);
}

void Statement::bind(int parameter, qint64 value)
{
    check(sqlite3_bind_int64(m_statement.get(), parameter, value));
}

void Statement::bind(int parameter, double value)
{
    check(sqlite3_bind_double(m_statement.get(), parameter, value));
}

void Statement::bind(int parameter, std::nullptr_t)
{
    check(sqlite3_bind_null(m_statement.get(), parameter));
}

void Statement::bindText(int parameter, QByteArrayView utf8)
{
    // A null pointer would bind NULL: the empty text is text.
    check(sqlite3_bind_text64(m_statement.get(), parameter, utf8.data() ? utf8.data() : "",
                              static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool Statement::step()
{
    m_onRow = false;
    const int rc = sqlite3_step(m_statement.get());
    m_onRow = rc == SQLITE_ROW;
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail(m_db, rc, m_file);
    return false;
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset() noexcept
{
    m_onRow = false;
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

int Statement::columns() const
{
    return sqlite3_column_count(m_statement.get());
}

namespace {

// A column's text or bytes came back as no pointer: an empty value, or SQLite ran out of memory
// converting it.
void noMemoryCheck(sqlite3_stmt* statement)
{
    if (sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM)
        throw std::bad_alloc();
}

} // namespace

sqlite3_stmt* Statement::row(int column) const
{
    sqlite3_stmt* statement = m_statement.get();
    if (!m_onRow || column < 0 || column >= m_columns)
        throw StoreError(QStringLiteral("%1: column %2 was read where the statement has no such row or column")
                             .arg(QDir::toNativeSeparators(m_file))
                             .arg(column));
    return statement;
}

std::optional<QByteArrayView> Statement::textBytes(int column) const
{
    sqlite3_stmt* statement = row(column);
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text)
        noMemoryCheck(statement);
    return QByteArrayView(text, sqlite3_column_bytes(statement, column));
}

Value Statement::value(int column) const
{
    sqlite3_stmt* statement = row(column);
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return static_cast<qint64>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        if (!text)
            noMemoryCheck(statement);
        return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
    }
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(statement, column);
        if (!data)
            noMemoryCheck(statement);
        return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(statement, column));
    }
    default:
        return std::monostate{};
    }
}

RowFunction::RowFunction(sqlite3* db, const char* name, Visit visit) : m_db(db), m_name(name), m_visit(std::move(visit))
{
    const auto call = [](sqlite3_context* context, int count, sqlite3_value** arguments) {
        auto* self = static_cast<RowFunction*>(sqlite3_user_data(context));
        // Nothing is thrown through SQLite: a failure ends the statement with an error.
        try {
            if (count < 1)
                throw std::invalid_argument("a row function takes the rowid first");
            self->m_values.clear();
            for (int i = 1; i < count; ++i) {
                sqlite3_value* argument = arguments[i];
                Value value;
                switch (sqlite3_value_type(argument)) {
                case SQLITE_INTEGER:
                    value = static_cast<qint64>(sqlite3_value_int64(argument));
                    break;
                case SQLITE_FLOAT:
                    value = sqlite3_value_double(argument);
                    break;
                case SQLITE_TEXT:
                    value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argument)),
                                              sqlite3_value_bytes(argument));
                    break;
                case SQLITE_BLOB:
                    value = QByteArray(static_cast<const char*>(sqlite3_value_blob(argument)),
                                       sqlite3_value_bytes(argument));
                    break;
                default:
                    break;
                }
                self->m_values.push_back({i - 1, std::move(value)});
            }
            self->m_visit(sqlite3_value_int64(arguments[0]), self->m_values);
            sqlite3_result_int(context, 1);
        } catch (const std::exception& error) {
            sqlite3_result_error(context, error.what(), -1);
        } catch (...) {
            sqlite3_result_error(context, "the row could not be read", -1);
        }
    };
    const int code = sqlite3_create_function_v2(m_db, m_name.c_str(), -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, call,
                                                nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        fail(m_db, code, QString());
}

RowFunction::~RowFunction()
{
    sqlite3_create_function_v2(m_db, m_name.c_str(), -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
}

void Statement::appendStored(int column, QByteArray& out) const
{
    sqlite3_stmt* statement = row(column);
    const int type = sqlite3_column_type(statement, column);
    out.append(static_cast<char>(type));
    const auto counted = [&](const void* data, int size) {
        if (!data && size > 0)
            throw std::bad_alloc();
        const auto length = static_cast<quint32>(size);
        out.append(reinterpret_cast<const char*>(&length), sizeof length);
        out.append(static_cast<const char*>(data), size);
    };
    switch (type) {
    case SQLITE_INTEGER: {
        const sqlite3_int64 value = sqlite3_column_int64(statement, column);
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
        break;
    }
    case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(statement, column);
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
        break;
    }
    case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(statement, column);
        counted(text, sqlite3_column_bytes(statement, column));
        break;
    }
    case SQLITE_BLOB: {
        const void* blob = sqlite3_column_blob(statement, column);
        counted(blob, sqlite3_column_bytes(statement, column));
        break;
    }
    default:
        break;
    }
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(row(column), column);
}

QString Statement::text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row(column), column));
    if (!text)
        noMemoryCheck(m_statement.get());
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement.get(), column));
}

void Connection::Closer::operator()(sqlite3* db) const noexcept
{
    sqlite3_close_v2(db);
}

Connection::Connection(const QString& path, bool create) : Connection(path, create ? Open::Create : Open::ReadWrite) {}

Connection::Connection(const QString& path, Open open)
{
    sqlite3* raw = nullptr;
    // One connection used from one thread: SQLite's own locking would only cost time.
    useSqliteLog();
    const int flags = SQLITE_OPEN_NOMUTEX | (open == Open::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      (open == Open::Create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, gatheringVfs());
    m_db.reset(raw);
    if (rc != SQLITE_OK)
        fail(rc, path);
    sqlite3_extended_result_codes(raw, 1);
}

Statement Connection::prepare(const std::string& sql, const QString& file) const
{
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement statement(m_db.get(), raw, file);
    if (rc != SQLITE_OK)
        fail(rc, file);
    return statement;
}

void Connection::exec(const std::string& sql, const QString& file) const
{
    const int rc = sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, file);
}

int Connection::tryExec(const char* sql) const noexcept
{
    return sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
}

void Connection::setBusyTimeout(int msecs) const
{
    if (!hasWaitTick()) {
        if (const int code = sqlite3_busy_timeout(m_db.get(), msecs); code != SQLITE_OK)
            fail(code, QString());
        return;
    }
    // A window's wait: in 20 ms steps, its tick called at each, the wait itself carried in the
    // handler's argument (the connection may move).
    const auto handler = [](void* wait, int tries) -> int {
        const auto waitMsecs = reinterpret_cast<std::intptr_t>(wait);
        return std::intptr_t{tries} * 20 < waitMsecs && pauseWhileWaiting(20) ? 1 : 0;
    };
    if (const int code = sqlite3_busy_handler(m_db.get(), handler,
                                              reinterpret_cast<void*>(static_cast<std::intptr_t>(std::max(0, msecs))));
        code != SQLITE_OK)
        fail(code, QString());
}

qint64 Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db.get());
}

qint64 Connection::changes() const
{
    return sqlite3_changes64(m_db.get());
}

bool Connection::autocommit() const
{
    return sqlite3_get_autocommit(m_db.get()) != 0;
}

} // namespace advrestore::sqlite
