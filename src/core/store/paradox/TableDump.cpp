#include "TableDump.h"

#include "ParadoxStore.h"
#include "ParadoxTable.h"
#include "store/SqliteStore.h"
#include "store/RunTables.h"
#include "store/StoreError.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include <optional>
#include <vector>

namespace advrestore {

namespace {

// A field of a line: a blank value (nullopt) as nothing, an empty text as "".
using Field = std::optional<QString>;

QString csvField(const Field& field)
{
    if (!field)
        return {};
    const QString& text = *field;
    if (!text.isEmpty() && !text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') &&
        !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

void writeLine(QIODevice& out, const std::vector<Field>& fields)
{
    QStringList quoted;
    quoted.reserve(static_cast<qsizetype>(fields.size()));
    for (const Field& field : fields)
        quoted << csvField(field);
    out.write((quoted.join(u',') + QStringLiteral("\r\n")).toUtf8());
}

void writeLine(QIODevice& out, const QStringList& texts)
{
    writeLine(out, std::vector<Field>(texts.begin(), texts.end()));
}

QString typeText(const ParadoxTable::Field& field)
{
    const QChar letter = QLatin1Char(field.type);
    switch (field.type) {
    case 'A':
    case 'M':
    case 'F':
    case 'B':
    case 'O':
    case 'G':
    case 'Y':
        return letter + QString::number(field.size);
    case '#':
        return letter + QString::number(field.digits);
    default:
        return letter;
    }
}

// A value of an SQLite table as the dump shows it: the run's date and time fields (FDate, FTime:
// days since 30 December 1899) as a Paradox table's dates and times show.
Field sqliteText(const Value& value, const QString& field, const QString& path)
{
    if (isBlank(value))
        return std::nullopt;
    if (const auto* bytes = std::get_if<QByteArray>(&value))
        return QString::fromLatin1(bytes->toHex());
    const bool date = field.compare(assignmentFieldNames()[Date], Qt::CaseInsensitive) == 0;
    const bool time = field.compare(assignmentFieldNames()[Time], Qt::CaseInsensitive) == 0;
    if ((date || time) && !std::holds_alternative<QString>(value)) {
        const QString text = dateTimeText(readDateTime(value, field, path), time);
        if (!text.isEmpty())
            return text;
    }
    return readText(value, field, path);
}

} // namespace

void dumpTable(const QString& path, QIODevice& out, int codePage)
{
    switch (readableTableFormat(path)) {
    case TableFormat::Paradox: {
        // A commit that a crash interrupted is completed first when no writer is at work.
        ParadoxStore::recoverForReading(QFileInfo(path).absoluteFilePath());
        // Block by block, so that memory does not follow the size of the table, from the one
        // opening of the file: a run that replaces the table meanwhile does not mix in its rows.
        const ParadoxTable table = ParadoxTable::loadHeader(path, codePage, ParadoxTable::FileHeld::Yes);
        QStringList names;
        QStringList types;
        for (const auto& field : table.paradoxFields()) {
            names << field.name;
            types << typeText(field);
        }
        writeLine(out, names);
        writeLine(out, types);
        const int fieldCount = static_cast<int>(table.paradoxFields().size());
        // A blank value is the only empty text of a Paradox table.
        std::vector<Field> values(static_cast<std::size_t>(fieldCount));
        table.readRecords([&](qint64 row, const char* record) {
            for (int field = 0; field < fieldCount; ++field) {
                QString text = table.dumpTextIn(record, field, row);
                values[static_cast<std::size_t>(field)] = text.isEmpty() ? Field() : Field(std::move(text));
            }
            writeLine(out, values);
        });
        return;
    }
    case TableFormat::Sqlite: {
        SqliteStore store(StoreAccess::ReadOnly);
        const Fields& fields = store.fields(path);
        QStringList names;
        QStringList types;
        for (const FieldInfo& field : fields) {
            names << field.name;
            types << (field.kind == FieldKind::Integer ? QStringLiteral("INTEGER")
                      : field.kind == FieldKind::Text  ? QStringLiteral("TEXT")
                      : field.kind == FieldKind::Blob  ? QStringLiteral("BLOB")
                                                       : QStringLiteral("REAL"));
        }
        writeLine(out, names);
        writeLine(out, types);
        auto cursor = store.select(SelectRequest{path, {}, std::nullopt, {}, {}});
        std::vector<Field> values(fields.size());
        while (cursor->next()) {
            for (std::size_t i = 0; i < fields.size(); ++i)
                values[i] = sqliteText(cursor->value(static_cast<int>(i)), fields[i].name, path);
            writeLine(out, values);
        }
        return;
    }
    default:
        return;
    }
}

} // namespace advrestore
