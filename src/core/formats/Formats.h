#pragma once

#include "store/RunTables.h"
#include "store/StoreHooks.h"
#include "store/TableReader.h"
#include "store/TableWriter.h"

#include <memory>

namespace advrestore {

/// Opens the two tables of a folder in the format they are kept in, telling each file's format
/// once. A store for reading only changes no file. Raises StoreError naming a file that is
/// missing, unreadable, of no format known or of another format than its partner.
std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access,
                                         const StoreHooks& hooks = {});

/// The same tables, for taking a run back: rows changed, removed and put back in their places one
/// by one (a Paradox table is held in memory for it).
std::unique_ptr<UndoTables> openTablesToUndo(const QString& schedulePath, const QString& archivePath);

/// Opens a table for reading whole. `codePage` overrides a Paradox table's own (0: as its header
/// says). Raises StoreError.
std::unique_ptr<TableReader> openTableReader(const QString& path, int codePage = 0);

/// Starts a new table of a format at a path. `name` is its name inside an SQLite file; `rows` how
/// many rows it will get, for a format whose file layout depends on it; `indexes` its key and
/// secondary indexes where the format keeps them in files of their own (Paradox). Raises StoreError.
std::unique_ptr<TableWriter> createTable(TableFormat format, const QString& path, const QString& name,
                                         const std::vector<NewField>& fields, qint64 rows,
                                         const NewIndexes& indexes = {});

/// What is wrong with a table file and the files beside it, a line each naming its file: the file
/// missing or of no format, and what the format's own check finds (Paradox: header, block chain,
/// records, key order, primary and secondary indexes, validity file; SQLite: its integrity check
/// and the fields a run needs). Reads only; changes no byte.
QStringList checkTable(const QString& path);

/// Completes a change to the tables of a folder that an interrupted run left half done (a Paradox
/// swap list), unless a writer is at work there now; nothing when there is none. SQLite finishes
/// its own at the next opening. Raises StoreError when the change cannot be completed.
void completeUnfinishedChange(const QString& folder);

/// Raises StoreError (in use) when another program reads or writes the table at a path now, so that
/// no program is left working on a file that is about to be replaced. Nothing for a missing file.
void requireUnusedTable(const QString& path);

} // namespace advrestore
