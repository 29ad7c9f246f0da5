#include "BusyWait.h"

#include <QThread>

#include <algorithm>
#include <atomic>

namespace advrestore {

namespace {

std::atomic<long long> waitMsecs{3000};
// Set and called by the thread that runs the window's work.
WaitTick waitTick;

} // namespace

std::chrono::milliseconds busyWait()
{
    return std::chrono::milliseconds(waitMsecs.load());
}

void setBusyWait(std::chrono::milliseconds wait)
{
    waitMsecs.store(std::max<long long>(0, wait.count()));
}

void setWaitTick(WaitTick tick)
{
    waitTick = std::move(tick);
}

bool hasWaitTick()
{
    return static_cast<bool>(waitTick);
}

bool pauseWhileWaiting(int msecs)
{
    if (!waitTick) {
        QThread::msleep(static_cast<unsigned long>(std::max(0, msecs)));
        return true;
    }
    for (int left = msecs; left > 0; left -= 20) {
        QThread::msleep(static_cast<unsigned long>(std::min(left, 20)));
        if (!waitTick())
            return false;
    }
    return true;
}

WaitTickScope::WaitTickScope(WaitTick tick) : m_before(std::move(waitTick))
{
    waitTick = std::move(tick);
}

WaitTickScope::~WaitTickScope()
{
    waitTick = std::move(m_before);
}

} // namespace advrestore
