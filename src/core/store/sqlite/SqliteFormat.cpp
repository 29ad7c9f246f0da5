#include "SqliteFormat.h"

#include "SqliteRunTables.h"
#include "SqliteStore.h"
#include "store/BusyWait.h"
#include "store/StoreError.h"
#include "text/DateTimeText.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFile>

namespace advrestore::sqlite {

namespace {

class SqliteReader : public TableReader
{
public:
    explicit SqliteReader(const QString& path) : m_store(StoreAccess::ReadOnly), m_path(path)
    {
        m_fields = m_store.fields(path);
    }

    QStringList fieldNames() const override
    {
        QStringList names;
        for (const FieldInfo& field : m_fields)
            names << field.name;
        return names;
    }

    QStringList typeNames() const override
    {
        QStringList types;
        for (const FieldInfo& field : m_fields)
            types << (field.kind == FieldKind::Integer ? QStringLiteral("INTEGER")
                      : field.kind == FieldKind::Text  ? QStringLiteral("TEXT")
                      : field.kind == FieldKind::Blob  ? QStringLiteral("BLOB")
                                                       : QStringLiteral("REAL"));
        return types;
    }

    qint64 rowCount() override { return m_store.count(SelectRequest{m_path, std::nullopt, {}}); }

    void readRows(const std::function<void(const Texts&)>& visit) override
    {
        auto cursor = m_store.select(SelectRequest{m_path, std::nullopt, {}});
        Texts values(m_fields.size());
        while (cursor->next()) {
            for (std::size_t i = 0; i < m_fields.size(); ++i)
                values[i] = text(cursor->value(static_cast<int>(i)), m_fields[i].name);
            visit(values);
        }
    }

private:
    // The run's date and time fields (FDate, FTime: days since 30 December 1899) as a Paradox
    // table's dates and times show.
    std::optional<QString> text(const Value& value, const QString& field) const
    {
        if (isBlank(value))
            return std::nullopt;
        if (const auto* bytes = std::get_if<QByteArray>(&value))
            return QString::fromLatin1(bytes->toHex());
        const bool date = field.compare(assignmentFieldNames()[Date], Qt::CaseInsensitive) == 0;
        const bool time = field.compare(assignmentFieldNames()[Time], Qt::CaseInsensitive) == 0;
        if ((date || time) && !std::holds_alternative<QString>(value)) {
            const QString text = dateTimeText(readDateTime(value, field, m_path), time);
            if (!text.isEmpty())
                return text;
        }
        return readText(value, field, m_path);
    }

    SqliteStore m_store;
    QString m_path;
    Fields m_fields;
};

class SqliteWriter : public TableWriter
{
public:
    SqliteWriter(const QString& path, const QString& name, const std::vector<NewField>& fields)
        : m_path(path), m_name(name), m_fields(fields)
    {
        requireOpenablePath(QFileInfo(path).absoluteFilePath(), path);
        m_db = Connection(path, true);
        std::string columns;
        std::string inserted;
        std::string parameters;
        for (const NewField& field : fields) {
            const std::string column = quoteIdentifier(field.name);
            columns += (columns.empty() ? "" : ", ") + column + ' ' + sqlType(field.type);
            if (field.type == NewField::Type::Identity)
                continue;
            inserted += (inserted.empty() ? "" : ", ") + column;
            parameters += parameters.empty() ? "?" : ", ?";
        }
        m_db.exec("PRAGMA journal_mode = DELETE; BEGIN; CREATE TABLE " + quoteIdentifier(name) + " (" + columns + ')',
                  path);
        m_insert = m_db.prepare(
            "INSERT INTO " + quoteIdentifier(name) + " (" + inserted + ") VALUES (" + parameters + ')', path);
    }

    ~SqliteWriter() override
    {
        if (m_finished)
            return;
        m_insert = Statement();
        m_db = Connection();
        QFile::remove(m_path);
        QFile::remove(m_path + QStringLiteral("-journal"));
    }

    void append(const std::vector<Value>& values) override
    {
        const ResetWhenDone reset(m_insert);
        for (std::size_t i = 0; i < values.size(); ++i)
            m_insert.bind(static_cast<int>(i) + 1, values[i]);
        m_insert.run();
    }

    void finish() override
    {
        m_insert = Statement();
        for (const NewField& field : m_fields)
            if (field.indexed)
                m_db.exec("CREATE INDEX " + quoteIdentifier(m_name + u'_' + field.name) + " ON " +
                              quoteIdentifier(m_name) + '(' + quoteIdentifier(field.name) + ')',
                          m_path);
        m_db.exec("COMMIT", m_path);
        m_finished = true;
    }

private:
    static std::string sqlType(NewField::Type type)
    {
        switch (type) {
        case NewField::Type::Identity:
            return "INTEGER PRIMARY KEY";
        case NewField::Type::Integer:
            return "INTEGER";
        case NewField::Type::Text:
            return "TEXT";
        case NewField::Type::Date:
        case NewField::Type::Time:
            break;
        }
        return "REAL";
    }

    QString m_path;
    QString m_name;
    std::vector<NewField> m_fields;
    Connection m_db;
    Statement m_insert;
    bool m_finished = false;
};

} // namespace

std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access)
{
    return std::make_unique<SqliteRunTables>(schedulePath, archivePath, access);
}

std::unique_ptr<UndoTables> openTablesToUndo(const QString& schedulePath, const QString& archivePath)
{
    return std::make_unique<SqliteRunTables>(schedulePath, archivePath, StoreAccess::ReadWrite);
}

std::unique_ptr<TableReader> openReader(const QString& path)
{
    return std::make_unique<SqliteReader>(path);
}

std::unique_ptr<TableWriter> createTable(const QString& path, const QString& name, const std::vector<NewField>& fields)
{
    return std::make_unique<SqliteWriter>(path, name, fields);
}

void checkTable(const QString& path, const QString& table, QStringList& problems)
{
    try {
        const Connection db(path, Connection::Open::ReadOnly);
        // SQLite's own findings, the first twenty of them, a line each.
        Statement integrity = db.prepare("PRAGMA integrity_check(20)", path);
        while (integrity.step()) {
            const QString said = integrity.text(0);
            if (said == u"ok")
                continue;
            for (const QString& line : said.split(u'\n', Qt::SkipEmptyParts))
                if (!line.startsWith(u"*** in database"))
                    problems << QDir::toNativeSeparators(path) + QStringLiteral(": ") + line;
        }
        Statement columns = db.prepare("SELECT name FROM pragma_table_info(?)", path);
        columns.bindText(1, table.toUtf8());
        QStringList fields;
        while (columns.step())
            fields << columns.text(0);
        if (fields.isEmpty()) {
            problems << QDir::toNativeSeparators(path) + QStringLiteral(": it holds no table %1").arg(table);
            return;
        }
        for (const QString& name : assignmentFieldNames())
            if (!fields.contains(name, Qt::CaseInsensitive))
                problems << QDir::toNativeSeparators(path) +
                                QStringLiteral(": table %1 has no field %2, which a run needs").arg(table, name);
    } catch (const StoreError& error) {
        problems << error.message();
    }
}

bool heldLocked(const QString& path)
{
    // A reader's or a writer's lock blocks an exclusive one; SQLite waits a moment for it.
    const Connection probe(path);
    probe.setBusyTimeout(static_cast<int>(busyWait().count()));
    const int rc = probe.tryExec("BEGIN EXCLUSIVE");
    probe.tryExec("ROLLBACK");
    return rc != 0;
}

} // namespace advrestore::sqlite
