#pragma once

#include "store/RunTables.h"
#include "store/StoreHooks.h"
#include "store/TableReader.h"
#include "store/TableWriter.h"

#include <QStringList>

#include <memory>

namespace advrestore::paradox {

/// The run's tables over two Paradox files: streamed block by block when neither has a key, kept
/// in memory in key order otherwise.
std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access,
                                         const StoreHooks& hooks = {});
/// The tables held in memory, to take a run back row by row.
std::unique_ptr<UndoTables> openTablesToUndo(const QString& schedulePath, const QString& archivePath);
/// A Paradox table read whole for the dump, block by block from one opening of its file, after a
/// commit that a crash interrupted is completed (when no writer is at work).
std::unique_ptr<TableReader> openReader(const QString& path, int codePage);

/// Completes the swap list a writer left in the folder, unless a writer holds the folder now.
void completeUnfinishedChange(const QString& folder);

/// A new table in code page 1251, written whole under a name of its own and then put in place, in
/// blocks large enough for `rows` rows.
/// Adds to `problems` a line for each thing wrong with a table and the files beside it: its header
/// against the file, its block chain, its records, its key order and primary index, each
/// maintained secondary index against the table, its validity file's tie. Changes nothing.
void checkTable(const QString& path, QStringList& problems);

std::unique_ptr<TableWriter> createTable(const QString& path, const std::vector<NewField>& fields, qint64 rows,
                                         const NewIndexes& indexes = {});

} // namespace advrestore::paradox
