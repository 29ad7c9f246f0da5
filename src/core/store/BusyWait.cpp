#include "BusyWait.h"

#include <algorithm>
#include <atomic>

namespace advrestore {

namespace {

std::atomic<long long> waitMsecs{3000};

} // namespace

std::chrono::milliseconds busyWait()
{
    return std::chrono::milliseconds(waitMsecs.load());
}

void setBusyWait(std::chrono::milliseconds wait)
{
    waitMsecs.store(std::max<long long>(0, wait.count()));
}

} // namespace advrestore
