#include "Clock.h"

namespace advrestore {

DateTimeValue Clock::nowValue() const
{
    const QDateTime at = now();
    return encodeDateTime(at.date(), at.time().msecsSinceStartOfDay());
}

DateTimeValue Clock::today() const
{
    return encodeDate(now().date());
}

} // namespace advrestore
