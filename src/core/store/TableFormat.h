#pragma once

#include <QString>

class QFile;

namespace advrestore {

/// Whether a store may change the tables it opens.
enum class StoreAccess { ReadWrite, ReadOnly };

/// The format of a table file, as its first bytes tell.
enum class TableFormat { Missing, Unreadable, Sqlite, Paradox, Unknown };

/// Looks at a file's first bytes; a file being replaced is waited for as openTableFile() does.
TableFormat detectTableFormat(const QString& path);

/// Opens a table file for reading, unbuffered. A file that exists but cannot be opened is tried again for up
/// to three seconds: Windows refuses to open a file for the moment another program replaces it.
bool openTableFile(QFile& file);

/// The format of a table file; raises StoreError naming the file when it is missing, unreadable
/// or of no format the store knows.
TableFormat readableTableFormat(const QString& path);

} // namespace advrestore
