#pragma once

#include "store/RunTables.h"
#include "store/StoreHooks.h"

#include <functional>

namespace advrestore::test {

/// Hooks with which the run's tables tell `step` the name of each operation before it runs
/// ("open", "begin", "select", "count", "copy", "insert", "remove", "update", "commit"), and a commit
/// that replaces files says "swap" once the new ones are written; `step` may throw to break the
/// run there. An empty `step` gives no hooks.
StoreHooks stepHooks(std::function<void(const char*)> step);

} // namespace advrestore::test
