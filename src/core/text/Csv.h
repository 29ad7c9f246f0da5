#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace advrestore {

/// CSV as the program writes it (RFC 4180): fields joined by a separator, lines ended by CRLF,
/// a field quoted, its quotes doubled, when it holds the separator, a quote or a line break. The
/// table dump and the report of a run's changes differ only in the rest of the style.
struct CsvStyle
{
    char separator = ',';
    /// A text that begins or ends with a space is quoted, so that a spreadsheet keeps the space.
    bool quoteEdgeSpaces = false;
    /// An empty text is written as "", told from a blank value, which is written as nothing.
    bool quoteEmpty = false;
};

/// Appends a text field, given in UTF-8, to a line.
void appendCsvText(QByteArray& line, QByteArrayView utf8, const CsvStyle& style);

} // namespace advrestore
