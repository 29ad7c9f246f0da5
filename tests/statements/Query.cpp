#include "Query.h"

#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QDir>

namespace advrestore {

Query::Query(TableStore& store, RegionalSettings settings) : m_store(store), m_settings(std::move(settings)) {}

void Query::close()
{
    m_cursor.reset();
    m_eof = true;
    m_count.reset();
}

std::optional<Condition> Query::condition(const ParsedStatement& statement) const
{
    if (!statement.where)
        return std::nullopt;
    const auto& where = *statement.where;
    const Fields& fields = m_store.fields(statement.path);
    const auto index = findField(fields, where.field);
    if (!index)
        throw fieldNotFoundError(where.field, statement.path);
    const FieldInfo& field = fields[static_cast<std::size_t>(*index)];
    Condition result{field.name, where.op, {}};
    switch (field.kind) {
    case FieldKind::Integer: {
        bool ok = false;
        const qint64 number = where.value.trimmed().toLongLong(&ok);
        if (!ok)
            throw StoreError(StoreError::Kind::InvalidValue,
                             QStringLiteral("\"%1\" is not a whole number, as field %2 of %3 needs")
                                 .arg(where.value, field.name, QDir::toNativeSeparators(statement.path)));
        result.value = number;
        break;
    }
    case FieldKind::DateTime: {
        if (const auto date = parseDateText(where.value, m_settings)) {
            result.value = *date;
            break;
        }
        bool ok = false;
        const double number = where.value.trimmed().toDouble(&ok);
        if (!ok)
            throw StoreError(StoreError::Kind::InvalidValue,
                             QStringLiteral("\"%1\" is not a date in the pattern %2, as field %3 of %4 needs")
                                 .arg(where.value, fourDigitYearPattern(m_settings.shortDatePattern), field.name,
                                      QDir::toNativeSeparators(statement.path)));
        result.value = number;
        break;
    }
    case FieldKind::Number: {
        bool ok = false;
        result.value = where.value.trimmed().toDouble(&ok);
        if (!ok)
            throw StoreError(QStringLiteral("\"%1\" is not a number, as field %2 of %3 needs")
                                 .arg(where.value, field.name, QDir::toNativeSeparators(statement.path)));
        break;
    }
    case FieldKind::Text:
    case FieldKind::Blob:
        result.value = where.value;
        break;
    }
    return result;
}

void Query::open()
{
    close();
    const ParsedStatement statement = parseStatement(text());
    if (!statement.selects())
        throw StoreError(QStringLiteral("\"%1\" yields no rows; it is executed, not opened").arg(text()));
    Selection request;
    request.path = statement.path;
    request.distinctField = statement.distinctField;
    request.where = condition(statement);
    request.orderBy = statement.orderBy;
    m_cursor = m_store.select(request);
    m_request = std::move(request);
    m_eof = !m_cursor->next();
}

qint64 Query::execute()
{
    close();
    const ParsedStatement statement = parseStatement(text());
    if (statement.selects())
        throw StoreError(QStringLiteral("\"%1\" yields rows; it is opened, not executed").arg(text()));
    return m_store.remove(statement.path, condition(statement));
}

void Query::next()
{
    if (!m_cursor || m_eof)
        return;
    m_eof = !m_cursor->next();
}

qint64 Query::recordCount()
{
    if (!m_cursor)
        throw StoreError(QStringLiteral("No result is open"));
    if (!m_count)
        m_count = m_store.count(m_request);
    return *m_count;
}

void Query::requireRow() const
{
    if (!m_cursor || m_eof)
        throw StoreError(QStringLiteral("No current row: the result of \"%1\" is %2")
                             .arg(text(), m_cursor ? QStringLiteral("at its end") : QStringLiteral("not open")));
}

int Query::fieldIndex(const QString& name) const
{
    if (!m_cursor)
        throw StoreError(QStringLiteral("No result is open"));
    const auto index = findField(m_cursor->fields(), name);
    if (!index)
        throw fieldNotFoundError(name, m_request.path);
    return *index;
}

const Fields& Query::fields() const
{
    if (!m_cursor)
        throw StoreError(QStringLiteral("No result is open"));
    return m_cursor->fields();
}

Value Query::value(int field) const
{
    requireRow();
    return m_cursor->value(field);
}

Value Query::value(const QString& field) const
{
    return value(fieldIndex(field));
}

RowId Query::rowId() const
{
    requireRow();
    return m_cursor->rowId();
}

qint32 Query::asInteger(int field) const
{
    return readInteger(value(field), fieldName(field), m_request.path);
}

QString Query::asText(int field) const
{
    return readText(value(field), fieldName(field), m_request.path);
}

double Query::asDateTime(int field) const
{
    return readDateTime(value(field), fieldName(field), m_request.path);
}

} // namespace advrestore
