#pragma once

#include <functional>
#include <memory>

namespace advrestore {

class RunTables;

/// Where a caller reaches into the store's work, given to whatever opens the run's tables; the
/// programs give none, the tests break the work with them. Each may throw to break the work at that
/// point.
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

} // namespace advrestore
