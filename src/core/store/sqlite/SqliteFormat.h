#pragma once

#include "store/RunTables.h"
#include "store/TableReader.h"
#include "store/TableWriter.h"

#include <QStringList>

#include <memory>

namespace advrestore::sqlite {

/// The run's tables over two SQLite files.
std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access);
/// The tables of a folder opened to take a run back.
std::unique_ptr<UndoTables> openTablesToUndo(const QString& schedulePath, const QString& archivePath);
/// An SQLite table read whole for the dump.
std::unique_ptr<TableReader> openReader(const QString& path);

/// A new table, written in one transaction.
std::unique_ptr<TableWriter> createTable(const QString& path, const QString& name, const std::vector<NewField>& fields);
/// Adds to `problems` a line for each thing wrong with a table file: what SQLite's integrity check
/// finds, and the table the file is named for missing, or missing a field the run needs. Opens
/// the file for reading only and changes nothing.
void checkTable(const QString& path, const QString& table, QStringList& problems);
/// Whether another connection holds a lock on the table's file now, waiting a moment for it.
bool heldLocked(const QString& path);

} // namespace advrestore::sqlite
