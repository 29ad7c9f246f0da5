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

void writeLine(QIODevice& out, const std::vector<Field>& fields, char separator)
{
    const CsvStyle style{separator, false, true};
    QByteArray line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += style.separator;
        if (fields[i])
            appendCsvText(line, fields[i]->toUtf8(), style);
    }
    line += "\r\n";
    out.write(line);
}

void writeLine(QIODevice& out, const QStringList& texts, char separator)
{
    writeLine(out, std::vector<Field>(texts.begin(), texts.end()), separator);
}

} // namespace

void dumpTable(const QString& path, QIODevice& out, const DumpStyle& style)
{
    const std::unique_ptr<TableReader> table = openTableReader(path, style.codePage);
    const char separator = style.excel ? style.separator : ',';
    const qint64 rows = style.progress ? table->rowCount() : 0;
    if (style.excel)
        out.write("\xEF\xBB\xBF");
    writeLine(out, table->fieldNames(), separator);
    if (style.types)
        writeLine(out, table->typeNames(), separator);
    qint64 written = 0;
    if (style.progress)
        style.progress(0, rows);
    table->readRows([&](const TableReader::Texts& values) {
        writeLine(out, values, separator);
        if (style.progress && ++written % 65536 == 0)
            style.progress(written, rows);
    });
    if (style.progress)
        style.progress(written, rows);
}

} // namespace advrestore
