#include "SqliteStore.h"

#include "platform/Platform.h"
#include "store/BusyWait.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

namespace advrestore {

void requireOpenablePath(const QString& absolutePath, const QString& shown)
{
    // SQLite names a file's journals after it and refuses names past 512 bytes, on Windows past
    // 260 characters of up to 4 UTF-8 bytes each, whatever the system itself allows.
#ifdef Q_OS_WIN
    constexpr qsizetype PathBytes = 1040;
    const qsizetype pathBytes = absolutePath.toUtf8().size();
#else
    constexpr qsizetype PathBytes = 512;
    const qsizetype pathBytes = QFile::encodeName(absolutePath).size();
#endif
    constexpr qsizetype LongestPath = PathBytes - static_cast<qsizetype>(sizeof "-mj0123456789");
    if (pathBytes > LongestPath)
        throw unsupportedError(
            shown, QCoreApplication::translate("Store", "SQLite cannot open a table whose full path is longer than %1 "
                                                        "bytes (this one has %2); move the folder to a shorter path")
                       .arg(LongestPath)
                       .arg(pathBytes));
}

namespace {

FieldKind kindOfDeclaredType(const QString& declared)
{
    // SQLite's own affinity rules, with every numeric non-integer column read as a date-time.
    const QString type = declared.toUpper();
    if (type.contains(u"INT"))
        return FieldKind::Integer;
    if (type.contains(u"CHAR") || type.contains(u"CLOB") || type.contains(u"TEXT"))
        return FieldKind::Text;
    if (type.isEmpty() || type.contains(u"BLOB"))
        return FieldKind::Blob;
    return FieldKind::DateTime;
}

int widthOfDeclaredType(const QString& declared)
{
    static const QRegularExpression width(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
    const auto match = width.match(declared);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

class SqliteCursor : public RowCursor
{
public:
    // The rowid comes first, then the fields.
    SqliteCursor(sqlite::Statement statement, Fields fields)
        : m_statement(std::move(statement)), m_fields(std::move(fields))
    {
    }

    bool next() override { return m_statement.step(); }
    const Fields& fields() const override { return m_fields; }
    Value value(int field) const override { return m_statement.value(field + 1); }
    RowId rowId() const override { return m_statement.integer(0); }

private:
    sqlite::Statement m_statement;
    Fields m_fields;
};

} // namespace

std::string quoteIdentifier(const QString& name)
{
    QString inner = name;
    inner.replace(u'"', QStringLiteral("\"\""));
    return ('"' + inner + '"').toStdString();
}

SqliteStore::SqliteStore(StoreAccess access) : m_access(access) {}

SqliteStore::~SqliteStore()
{
    if (m_inTransaction)
        rollback();
    // Statements go before the connection that made them.
    m_byPath.clear();
    m_tables.clear();
}

SqliteStore::Table& SqliteStore::table(const QString& path)
{
    if (const auto known = m_byPath.find(path); known != m_byPath.end())
        return *known->second;
    const QString key = QFileInfo(path).absoluteFilePath();
    auto it = m_tables.find(key);
    Table& info = it != m_tables.end() ? it->second : openTable(path, key);
    m_byPath.emplace(path, &info);
    return info;
}

const Fields& SqliteStore::fields(const QString& path)
{
    return table(path).fields;
}

SqliteStore::Table& SqliteStore::openTable(const QString& path, const QString& key)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (readableTableFormat(key) != TableFormat::Sqlite)
        throw StoreError(StoreError::Kind::Damaged,
                         QCoreApplication::translate("Store", "%1 is not an SQLite table").arg(shown));
    if (m_inTransaction)
        throw openedTooLateError(key);
    requireOpenablePath(key, path);
    if (m_access == StoreAccess::ReadWrite) {
        // One writer per folder, whatever the format: a demo written with --force or a second
        // run waits for this one instead of replacing the tables under it.
        const QString folder = QFileInfo(key).absolutePath();
        if (!m_locks.count(folder)) {
            auto lock = std::make_unique<FolderLock>();
            lock->acquire(folder, path);
            m_locks.emplace(folder, std::move(lock));
        }
        // A program that holds the file without sharing its writing (Windows) would have SQLite
        // open it for reading only, and the run fail later as if the file were read-only.
        const QDeadlineTimer deadline(busyWait());
        while (platform::sharingRefused(key, true)) {
            if (deadline.hasExpired() || !pauseWhileWaiting(50))
                throw inUseError(path);
        }
    }

    Table info;
    info.path = key;
    info.name = QFileInfo(key).completeBaseName();
    if (!m_db) {
        m_db = sqlite::Connection(key);
        m_db.setBusyTimeout(static_cast<int>(busyWait().count()));
        // Damage is found as the pages are read: a cell that does not fit its page is an error.
        m_db.exec("PRAGMA cell_size_check = ON", key);
        info.schema = QStringLiteral("main");
    } else {
        info.schema = QStringLiteral("t%1").arg(++m_attached);
        sqlite::Statement attach = prepare("ATTACH DATABASE ? AS " + quoteIdentifier(info.schema), key);
        attach.bind(1, key);
        attach.run();
    }
    info.qualified = quoteIdentifier(info.schema) + '.' + quoteIdentifier(info.name);
    readSchema(info);

    // A commit across several files is atomic only with rollback journals, never with WAL. A file
    // kept in WAL mode stays so until a transaction that may write begins (see begin()).
    info.wal = journalMode(info) == u"wal";
    if (!info.wal && journalMode(info, "DELETE") != u"delete")
        throw StoreError(StoreError::Kind::InUse,
                         QCoreApplication::translate(
                             "Store", "%1 cannot be switched to a rollback journal; it may be in use by another "
                                      "program")
                             .arg(shown));
    // A fixed page cache: large enough that writes in row order meet each page about once, small
    // enough that memory does not follow the size of the tables. The first table opened is the
    // one rewritten row by row; the others are read and deleted from in order.
    m_db.exec("PRAGMA " + quoteIdentifier(info.schema) + ".cache_size = -" +
                  std::to_string(info.schema == u"main" ? CacheKib : CacheKib / 2),
              key);
#ifdef Q_OS_WIN
    // Pages read through a mapping of the file instead of a system call each, which on Windows
    // costs many times the work on them. Safe there: no program can cut a file short while it is
    // mapped. (Elsewhere a file cut under the mapping would stop the process; the run checks the
    // size instead.)
    m_db.exec("PRAGMA " + quoteIdentifier(info.schema) + ".mmap_size = " + std::to_string(MappedBytes), key);
#endif
    return m_tables.emplace(key, std::move(info)).first->second;
}

void SqliteStore::setCache(const QString& path, int kib)
{
    m_db.exec("PRAGMA " + quoteIdentifier(table(path).schema) + ".cache_size = -" + std::to_string(kib), path);
}

void SqliteStore::readSchema(Table& info)
{
    sqlite::Statement master = prepare("SELECT name, sql FROM " + quoteIdentifier(info.schema) +
                                           ".sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                                       info.path);
    master.bind(1, info.name);
    if (!master.step())
        throw tableNotFoundError(info.name, info.path);
    info.name = master.text(0);
    const Value sql = master.value(1);
    if (std::holds_alternative<QString>(sql) && std::get<QString>(sql).contains(u"WITHOUT ROWID", Qt::CaseInsensitive))
        throw StoreError(StoreError::Kind::Unsupported,
                         QCoreApplication::translate(
                             "Store", "Table %1 in %2 has no row identity (WITHOUT ROWID) and cannot be edited")
                             .arg(info.name, QDir::toNativeSeparators(info.path)));
    info.qualified = quoteIdentifier(info.schema) + '.' + quoteIdentifier(info.name);

    sqlite::Statement columns = prepare("SELECT name, type, pk FROM pragma_table_info(?, ?)", info.path);
    columns.bind(1, info.name);
    columns.bind(2, info.schema);
    int keyColumns = 0;
    int integerKey = -1;
    while (columns.step()) {
        FieldInfo field;
        field.name = columns.text(0);
        const QString type = columns.text(1);
        field.kind = kindOfDeclaredType(type);
        field.width = field.kind == FieldKind::Text ? widthOfDeclaredType(type) : 0;
        if (columns.integer(2) > 0) {
            ++keyColumns;
            if (type.compare(u"INTEGER", Qt::CaseInsensitive) == 0)
                integerKey = static_cast<int>(info.fields.size());
        }
        info.fields.push_back(field);
    }
    // Only a lone INTEGER PRIMARY KEY is the rowid itself.
    if (keyColumns == 1 && integerKey >= 0)
        info.fields[static_cast<std::size_t>(integerKey)].rowIdentity = true;
}

int SqliteStore::fieldIndex(const Table& info, const QString& name) const
{
    const auto index = findField(info.fields, name);
    if (!index)
        throw fieldNotFoundError(name, info.path);
    return *index;
}

std::string SqliteStore::fieldName(const Table& info, const QString& name) const
{
    return quoteIdentifier(info.fields[static_cast<std::size_t>(fieldIndex(info, name))].name);
}

std::string SqliteStore::whereSql(const Table& info, const std::optional<GreaterThan>& where) const
{
    if (!where)
        return {};
    return " WHERE " + fieldName(info, where->field) + " > ?";
}

void SqliteStore::bindCondition(sqlite::Statement& statement, const std::optional<GreaterThan>& where)
{
    if (!where)
        return;
    statement.bind(1, where->value);
}

Fields SqliteStore::selectedFields(const Table& info, const SelectRequest& request) const
{
    if (request.fields.isEmpty())
        return info.fields;
    Fields fields;
    for (const QString& name : request.fields)
        fields.push_back(info.fields[static_cast<std::size_t>(fieldIndex(info, name))]);
    return fields;
}

std::string SqliteStore::selectSql(const Table& info, const SelectRequest& request)
{
    std::string sql = "SELECT rowid";
    for (const FieldInfo& field : selectedFields(info, request))
        sql += ", " + quoteIdentifier(field.name);
    return sql + " FROM " + info.qualified + whereSql(info, request.where) + " ORDER BY rowid";
}

std::unique_ptr<RowCursor> SqliteStore::select(const SelectRequest& request)
{
    Table& info = table(request.path);
    sqlite::Statement statement = prepare(selectSql(info, request), info.path);
    bindCondition(statement, request.where);
    return std::make_unique<SqliteCursor>(std::move(statement), selectedFields(info, request));
}

qint64 SqliteStore::count(const SelectRequest& request)
{
    Table& info = table(request.path);
    const std::string sql = "SELECT COUNT(*) FROM " + info.qualified + whereSql(info, request.where);
    sqlite::Statement statement = prepare(sql, info.path);
    bindCondition(statement, request.where);
    return statement.step() ? statement.integer(0) : 0;
}

qint64 SqliteStore::remove(const QString& path, const std::optional<GreaterThan>& where)
{
    Table& info = table(path);
    sqlite::Statement statement = prepare("DELETE FROM " + info.qualified + whereSql(info, where), info.path);
    bindCondition(statement, where);
    statement.run();
    return m_db.changes();
}

void SqliteStore::bindRowValues(sqlite::Statement& statement, const Table& info, const RowValues& values)
{
    int parameter = 1;
    for (const FieldValue& value : values) {
        const FieldInfo& field = info.fields[static_cast<std::size_t>(value.field)];
        if (field.width > 0 && std::holds_alternative<QString>(value.value))
            statement.bind(parameter++, Value(leftChars(std::get<QString>(value.value), field.width)));
        else
            statement.bind(parameter++, value.value);
    }
}

namespace {

std::vector<int> fieldsOf(const RowValues& values)
{
    std::vector<int> fields;
    fields.reserve(values.size());
    for (const FieldValue& value : values)
        fields.push_back(value.field);
    return fields;
}

} // namespace

RowId SqliteStore::insert(const QString& path, const RowValues& values)
{
    Table& info = table(path);
    std::vector<int> fields = fieldsOf(values);
    auto it = info.inserts.find(fields);
    if (it == info.inserts.end()) {
        std::string names;
        std::string parameters;
        for (int field : fields) {
            names +=
                (names.empty() ? "" : ", ") + quoteIdentifier(info.fields.at(static_cast<std::size_t>(field)).name);
            parameters += parameters.empty() ? "?" : ", ?";
        }
        const std::string sql = fields.empty()
                                    ? "INSERT INTO " + info.qualified + " DEFAULT VALUES"
                                    : "INSERT INTO " + info.qualified + " (" + names + ") VALUES (" + parameters + ")";
        it = info.inserts.emplace(std::move(fields), prepare(sql, info.path)).first;
    }
    sqlite::Statement& statement = it->second;
    sqlite::ResetWhenDone reset(statement);
    bindRowValues(statement, info, values);
    statement.run();
    return m_db.lastInsertRowId();
}

std::optional<RowId> SqliteStore::insertAt(const QString& path, qint64, const RowValues& values)
{
    Table& info = table(path);
    RowValues row = values;
    bool newIdentity = false;
    const auto identity = std::find_if(row.begin(), row.end(), [&](const FieldValue& value) {
        return info.fields.at(static_cast<std::size_t>(value.field)).rowIdentity &&
               std::holds_alternative<qint64>(value.value);
    });
    if (identity != row.end()) {
        if (!info.rowTaken)
            info.rowTaken = prepare("SELECT 1 FROM " + info.qualified + " WHERE rowid = ?", info.path);
        sqlite::Statement& taken = info.rowTaken;
        sqlite::ResetWhenDone reset(taken);
        taken.bind(1, identity->value);
        if (taken.step()) {
            // Another program's row took the identity since: the row goes back under a new one.
            row.erase(identity);
            newIdentity = true;
        }
    }
    try {
        insert(path, row);
    } catch (const StoreError& error) {
        if (error.kind() != StoreError::Kind::KeyViolation)
            throw;
        const auto holder = holderOfUniqueKey(info, row);
        if (!holder)
            throw;
        throw StoreError(
            StoreError::Kind::KeyViolation,
            QCoreApplication::translate("Store", "%1: the row would share the unique key %2 with the row %3")
                .arg(QDir::toNativeSeparators(info.path), holder->second)
                .arg(holder->first));
    }
    return newIdentity ? std::optional<RowId>(m_db.lastInsertRowId()) : std::nullopt;
}

std::optional<std::pair<RowId, QString>> SqliteStore::holderOfUniqueKey(const Table& info, const RowValues& values)
{
    sqlite::Statement indexes = prepare("SELECT name FROM pragma_index_list(?, ?) WHERE \"unique\"", info.path);
    indexes.bind(1, info.name);
    indexes.bind(2, info.schema);
    std::vector<QString> names;
    while (indexes.step())
        names.push_back(indexes.text(0));
    for (const QString& index : names) {
        sqlite::Statement columns = prepare("SELECT name FROM pragma_index_info(?, ?) ORDER BY seqno", info.path);
        columns.bind(1, index);
        columns.bind(2, info.schema);
        std::string where;
        QStringList shown;
        std::vector<Value> bound;
        bool complete = true;
        while (columns.step()) {
            const Value name = columns.value(0);
            const auto field =
                std::holds_alternative<QString>(name) ? findField(info.fields, std::get<QString>(name)) : std::nullopt;
            const auto value = field ? std::find_if(values.begin(), values.end(),
                                                    [&](const FieldValue& v) { return v.field == *field; })
                                     : values.end();
            if (value == values.end()) {
                complete = false; // an expression, or a column the row leaves to its default
                break;
            }
            where += (where.empty() ? "" : " AND ") + quoteIdentifier(std::get<QString>(name)) + " IS ?";
            shown << QStringLiteral("%1 %2").arg(std::get<QString>(name), describe(value->value));
            bound.push_back(value->value);
        }
        if (!complete || where.empty())
            continue;
        sqlite::Statement holder =
            prepare("SELECT rowid FROM " + info.qualified + " WHERE " + where + " LIMIT 1", info.path);
        for (std::size_t i = 0; i < bound.size(); ++i)
            holder.bind(static_cast<int>(i) + 1, bound[i]);
        if (holder.step())
            return std::pair{holder.integer(0), shown.join(QStringLiteral(", "))};
    }
    return std::nullopt;
}

void SqliteStore::updateRow(const QString& path, RowId row, const RowValues& values)
{
    if (values.empty())
        return;
    Table& info = table(path);
    std::vector<int> fields = fieldsOf(values);
    auto it = info.updates.find(fields);
    if (it == info.updates.end()) {
        std::string sql = "UPDATE " + info.qualified + " SET ";
        for (std::size_t i = 0; i < fields.size(); ++i)
            sql += (i ? ", " : "") + quoteIdentifier(info.fields.at(static_cast<std::size_t>(fields[i])).name) + " = ?";
        sql += " WHERE rowid = ?";
        it = info.updates.emplace(std::move(fields), prepare(sql, info.path)).first;
    }
    sqlite::Statement& statement = it->second;
    sqlite::ResetWhenDone reset(statement);
    bindRowValues(statement, info, values);
    statement.bind(static_cast<int>(values.size()) + 1, row);
    statement.run();
}

void SqliteStore::removeRow(const QString& path, RowId row)
{
    Table& info = table(path);
    if (!info.removeRow)
        info.removeRow = prepare("DELETE FROM " + info.qualified + " WHERE rowid = ?", info.path);
    sqlite::ResetWhenDone reset(info.removeRow);
    info.removeRow.bind(1, row);
    info.removeRow.run();
}

} // namespace advrestore
