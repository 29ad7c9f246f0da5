#include "TableDump.h"

#include "Formats.h"
#include "text/Csv.h"

#include <QIODevice>

#include <optional>
#include <vector>

namespace advrestore {

namespace {

// A field of a line: a blank value (nullopt) as nothing, an empty text as "".
using Field = std::optional<QString>;

void writeLine(QIODevice& out, const std::vector<Field>& fields)
{
    static constexpr CsvStyle Style{',', false, true};
    QByteArray line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += Style.separator;
        if (fields[i])
            appendCsvText(line, fields[i]->toUtf8(), Style);
    }
    line += "\r\n";
    out.write(line);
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
