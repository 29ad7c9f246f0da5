#include "Csv.h"

namespace advrestore {

void appendCsvText(QByteArray& line, QByteArrayView utf8, const CsvStyle& style)
{
    if (utf8.isEmpty()) {
        if (style.quoteEmpty)
            line += "\"\"";
        return;
    }
    // Every byte that calls for quotes is ASCII, which no multi-byte character holds.
    bool quote = style.quoteEdgeSpaces && (utf8.front() == ' ' || utf8.back() == ' ');
    for (const char c : utf8)
        quote = quote || c == style.separator || c == '"' || c == '\r' || c == '\n';
    if (!quote) {
        line += utf8;
        return;
    }
    line += '"';
    for (const char c : utf8) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

} // namespace advrestore
