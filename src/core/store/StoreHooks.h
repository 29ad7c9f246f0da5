#pragma once

#include <functional>
#include <memory>

namespace advrestore {

class RunTables;

/// Where a test reaches into the store's work; the programs set nothing. Each may throw to break
/// the work at that point.
struct StoreHooks
{
    /// Given the run's tables as openRunTables() opens them; what it gives is used instead.
    std::function<std::unique_ptr<RunTables>(std::unique_ptr<RunTables>)> wrapRunTables;
    /// Called when a commit that replaces table files has written and flushed the new ones, just
    /// before it checks the old ones and puts the new ones in their place.
    std::function<void()> beforeSwap;
    /// Called when that commit has checked the old files and recorded its commit point, just before
    /// its last look at them and the moves.
    std::function<void()> afterCommitRecord;
};

/// Sets the hooks of the process (empty ones: none).
void setStoreHooks(StoreHooks hooks);
const StoreHooks& storeHooks();

} // namespace advrestore
