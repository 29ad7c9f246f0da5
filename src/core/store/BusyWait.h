#pragma once

#include <chrono>

namespace advrestore {

/// How long an operation waits for a table or a folder that another program holds before it
/// reports it in use: three seconds unless the process sets another wait.
std::chrono::milliseconds busyWait();
/// Sets the wait for the rest of the process; a negative wait counts as none.
void setBusyWait(std::chrono::milliseconds wait);

} // namespace advrestore
