#pragma once

#include "store/RunTables.h"
#include "store/StoreHooks.h"

#include <functional>

namespace advrestore::test {

/// For as long as it lives, every run's tables tell `step` the name of each operation before it
/// runs ("open", "begin", "select", "count", "copy", "insert", "remove", "update", "commit"), and a commit
/// that replaces files says "swap" once the new ones are written; `step` may throw to break the
/// run there.
class StepHookScope
{
public:
    explicit StepHookScope(std::function<void(const char*)> step);
    ~StepHookScope();
    StepHookScope(const StepHookScope&) = delete;
    StepHookScope& operator=(const StepHookScope&) = delete;
};

/// Sets the process's store hooks for as long as it lives.
class StoreHooksScope
{
public:
    explicit StoreHooksScope(StoreHooks hooks) { setStoreHooks(std::move(hooks)); }
    ~StoreHooksScope() { setStoreHooks({}); }
    StoreHooksScope(const StoreHooksScope&) = delete;
    StoreHooksScope& operator=(const StoreHooksScope&) = delete;
};

} // namespace advrestore::test
