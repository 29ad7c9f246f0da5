#include "DateTimeText.h"

#include "DateTimeValue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace advrestore {

namespace {

// Days from 0001-01-01 (day 1) to a proleptic Gregorian date and back, for any year.
void civilFromDays(qint64 dayNumber, qint64& year, int& month, int& day)
{
    // Shift to days since 0000-03-01, the start of a 400-year era.
    const qint64 z = dayNumber + 305;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

QString hourText(qint64 msecs)
{
    return QStringLiteral("%1:%2:%3.%4")
        .arg(msecs / 3600000, 2, 10, QChar(u'0'))
        .arg(msecs / 60000 % 60, 2, 10, QChar(u'0'))
        .arg(msecs / 1000 % 60, 2, 10, QChar(u'0'))
        .arg(msecs % 1000, 3, 10, QChar(u'0'));
}

// A timestamp field holds milliseconds since day 1 as a double; a damaged one may hold anything.
// Splits it into its day number and the milliseconds of that day; false when it is no date at all.
bool splitTimestamp(double msecs, qint64& dayNumber, qint64& msecsOfDay)
{
    // About 27 million years either way: far beyond any date, well inside a 64-bit day count.
    constexpr double Limit = 1e21;
    if (!std::isfinite(msecs) || std::fabs(msecs) > Limit)
        return false;
    const double day = std::floor(msecs / MSecsPerDay);
    dayNumber = static_cast<qint64>(day);
    msecsOfDay = std::clamp<qint64>(static_cast<qint64>(std::floor(msecs - day * MSecsPerDay)), 0, MSecsPerDay - 1);
    return true;
}

QString paradoxDayText(qint64 dayNumber)
{
    qint64 year;
    int month;
    int day;
    civilFromDays(dayNumber, year, month, day);
    const QString yearText = QStringLiteral("%1").arg(std::abs(year), 4, 10, QChar(u'0'));
    return (year < 0 ? QStringLiteral("-") : QString()) + yearText +
           QStringLiteral("-%1-%2").arg(month, 2, 10, QChar(u'0')).arg(day, 2, 10, QChar(u'0'));
}

QString dateTimeText(double days, bool timeOfDay)
{
    qint64 day = 0;
    qint64 msecs = 0;
    if (!splitTimestamp(std::round(days * MSecsPerDay), day, msecs))
        return {};
    if (timeOfDay && day == 0)
        return hourText(msecs);
    const QString date = paradoxDayText(day + ParadoxDayZero);
    return msecs == 0 ? date : date + u' ' + hourText(msecs);
}

} // namespace advrestore
