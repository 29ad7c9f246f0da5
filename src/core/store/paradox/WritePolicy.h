#pragma once

#include "TableDescription.h"
#include "ValidityChecks.h"

#include <QString>

namespace advrestore::paradox {

/// Refuses a table file, or its primary index or folder, that the process may not write; for a
/// link, its target. Raises StoreError.
void requireWritable(const QString& path, const QString& indexPath = QString());
/// Refuses a file that holds the records of a secondary index where a table is wanted.
void requireTable(const TableDescription& table);
/// Refuses, naming the file and the reason, what this writer must not change: secondary indexes
/// it cannot keep, lock files of another program that is or may be running, a key order it cannot
/// reproduce, a validity file that does not belong to the table, referential integrity, a file or
/// folder the process may not write. Gives the table's validity checks, which it reads to refuse.
ValidityChecks checkWritable(const TableDescription& table);

} // namespace advrestore::paradox
