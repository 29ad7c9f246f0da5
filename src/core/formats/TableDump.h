#pragma once

#include <QString>

class QIODevice;

namespace advrestore {

/// Writes a table the store can read as CSV (RFC 4180, UTF-8, CR LF): the field names, the field
/// types, then every record in the table's logical order, blanks as empty fields. `codePage`
/// overrides a Paradox table's own (0: as its header says). Raises StoreError.
void dumpTable(const QString& path, QIODevice& out, int codePage = 0);

} // namespace advrestore
