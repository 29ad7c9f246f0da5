#pragma once

#include <QString>

#include <functional>

class QIODevice;

namespace advrestore {

/// Writes a table the store can read as CSV (RFC 4180, UTF-8, CR LF): the field names, the field
/// types, then every record in the table's logical order, blanks as empty fields. `codePage`
/// overrides a Paradox table's own (0: as its header says). Raises StoreError.
void dumpTable(const QString& path, QIODevice& out, int codePage = 0);

/// How dumpTableAs() writes a table.
struct DumpStyle
{
    int codePage = 0;   // of a Paradox table's text; 0: its header's
    bool types = false; // a second line of the fields' types
    bool excel = false; // a byte order mark first, fields separated by `separator`
    char separator = ',';
    /// Called now and then with the rows written and the rows the table holds.
    std::function<void(qint64, qint64)> progress;
};

/// Writes a table as CSV in `style`. Raises StoreError.
void dumpTableAs(const QString& path, QIODevice& out, const DumpStyle& style);

} // namespace advrestore
