#pragma once

#include <QString>

#include <functional>

class QIODevice;

namespace advrestore {

/// How dumpTable() writes a table.
struct DumpStyle
{
    int codePage = 0;   // of a Paradox table's text; 0: its header's
    bool types = false; // a second line of the fields' types
    bool excel = false; // a byte order mark first, fields separated by `separator`
    char separator = ',';
    /// Called now and then with the rows written and the rows the table holds.
    std::function<void(qint64, qint64)> progress;
};

/// Writes a table the store can read as CSV (RFC 4180, UTF-8, CR LF) in `style`: the field names,
/// the fields' types if asked, then every record in the table's logical order, blanks as empty
/// fields. Raises StoreError.
void dumpTable(const QString& path, QIODevice& out, const DumpStyle& style = {});

} // namespace advrestore
