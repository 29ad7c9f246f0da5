#include "TableDump.h"

#include "ParadoxStore.h"
#include "ParadoxTable.h"
#include "store/SqliteStore.h"
#include "store/StoreError.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>

namespace advrestore {

namespace {

QString csvField(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

void writeLine(QIODevice& out, const QStringList& fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& field : fields)
        quoted << csvField(field);
    out.write((quoted.join(u',') + QStringLiteral("\r\n")).toUtf8());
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

QString sqliteText(const Value& value, const QString& field, const QString& path)
{
    if (const auto* bytes = std::get_if<QByteArray>(&value))
        return QString::fromLatin1(bytes->toHex());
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
        QStringList values;
        table.readRecords([&](qint64 row, const char* record) {
            values.clear();
            for (int field = 0; field < fieldCount; ++field)
                values << table.dumpTextIn(record, field, row);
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
        while (cursor->next()) {
            QStringList values;
            for (int i = 0; i < static_cast<int>(fields.size()); ++i)
                values << sqliteText(cursor->value(i), fields[static_cast<std::size_t>(i)].name, path);
            writeLine(out, values);
        }
        return;
    }
    default:
        return;
    }
}

} // namespace advrestore
