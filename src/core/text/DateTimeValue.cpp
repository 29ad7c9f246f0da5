#include "DateTimeValue.h"

#include <cmath>

namespace advrestore {

QDate dayZero()
{
    return QDate(1899, 12, 30);
}

QDate dateOf(DateTimeValue value)
{
    // Beyond any calendar (and not a number): no date, rather than a day count no integer holds.
    if (!(std::fabs(value) < 1e9))
        return {};
    return dayZero().addDays(static_cast<qint64>(std::trunc(value)));
}

int timeOfDayMsecs(DateTimeValue value)
{
    double fraction = std::fabs(value - std::trunc(value));
    auto msecs = static_cast<qint64>(std::llround(fraction * MSecsPerDay));
    // A fraction a hair below one rounds up to a full day; it is the last millisecond of the day.
    return static_cast<int>(std::min<qint64>(msecs, MSecsPerDay - 1));
}

DateTimeValue encodeDateTime(QDate date, int msecsOfDay)
{
    double days = static_cast<double>(dayZero().daysTo(date));
    double fraction = static_cast<double>(msecsOfDay) / MSecsPerDay;
    return days < 0 ? days - fraction : days + fraction;
}

} // namespace advrestore
