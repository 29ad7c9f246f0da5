#include "SqliteFormat.h"

#include "SqliteRunTables.h"
#include "SqliteStore.h"
#include "store/StoreError.h"
#include "text/DateTimeText.h"
#include "text/TextRules.h"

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

    void readRows(const std::function<void(const Texts&)>& visit) override
    {
        auto cursor = m_store.select(SelectRequest{m_path, {}, std::nullopt, {}, {}});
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

} // namespace

std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access)
{
    return std::make_unique<SqliteRunTables>(schedulePath, archivePath, access);
}

std::unique_ptr<TableStore> openStore(StoreAccess access)
{
    return std::make_unique<SqliteStore>(access);
}

std::unique_ptr<TableReader> openReader(const QString& path)
{
    return std::make_unique<SqliteReader>(path);
}

} // namespace advrestore::sqlite
