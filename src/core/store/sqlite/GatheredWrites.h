#pragma once

namespace advrestore::sqlite {

/// The name of a VFS over the system's own that gathers SQLite's small writes to a database and its
/// rollback journal, one after another, into large ones (see GatheredWrites.cpp); registered when
/// first asked for.
const char* gatheringVfs();

} // namespace advrestore::sqlite
