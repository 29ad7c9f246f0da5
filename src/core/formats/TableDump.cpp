#include "TableDump.h"

#include "Formats.h"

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

} // namespace

void dumpTable(const QString& path, QIODevice& out, int codePage)
{
    const std::unique_ptr<TableReader> table = openTableReader(path, codePage);
    writeLine(out, table->fieldNames());
    writeLine(out, table->typeNames());
    table->readRows([&](const TableReader::Texts& values) { writeLine(out, values); });
}

} // namespace advrestore
