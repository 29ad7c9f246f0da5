#pragma once

#include <chrono>
#include <functional>

namespace advrestore {

/// How long an operation waits for a table or a folder that another program holds before it
/// reports it in use: three seconds unless the process sets another wait.
std::chrono::milliseconds busyWait();
/// Sets the wait for the rest of the process; a negative wait counts as none.
void setBusyWait(std::chrono::milliseconds wait);

/// What the thread does while it waits for a table or a folder, every 20 ms or so: a window keeps
/// its clock and its paint current. It gives false to abandon the wait, which then ends as if its
/// time had run out. None (the default): the wait only sleeps.
using WaitTick = std::function<bool()>;
void setWaitTick(WaitTick tick);
/// Whether a tick is set (SQLite then waits through a handler of ours, which calls it).
bool hasWaitTick();
/// Sleeps `msecs` between two tries of a wait, calling the tick as it goes; false when the tick
/// abandoned the wait.
bool pauseWhileWaiting(int msecs);

/// Sets a tick for as long as it lives, and the one before back after it.
class WaitTickScope
{
public:
    explicit WaitTickScope(WaitTick tick);
    ~WaitTickScope();
    WaitTickScope(const WaitTickScope&) = delete;
    WaitTickScope& operator=(const WaitTickScope&) = delete;

private:
    WaitTick m_before;
};

} // namespace advrestore
