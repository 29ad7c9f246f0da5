#pragma once

#include "store/RunTables.h"
#include "store/TableReader.h"
#include "store/TableStore.h"

#include <memory>

namespace advrestore::paradox {

/// The run's tables over two Paradox files: streamed block by block when neither has a key, kept
/// in memory in key order otherwise.
std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access);
/// A store over Paradox tables.
std::unique_ptr<TableStore> openStore(StoreAccess access);
/// A Paradox table read whole for the dump, block by block from one opening of its file, after a
/// commit that a crash interrupted is completed (when no writer is at work).
std::unique_ptr<TableReader> openReader(const QString& path, int codePage);

} // namespace advrestore::paradox
