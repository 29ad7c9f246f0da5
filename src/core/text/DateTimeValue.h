#pragma once

#include <QDate>

namespace advrestore {

/// A date-time value: days since 30 December 1899, the fraction the time of day.
/// Before that day the count is negative and the fraction, still the time of day, carries the sign.
using DateTimeValue = double;

inline constexpr qint64 MSecsPerDay = 86400000;

/// The epoch of day counts, 30 December 1899.
QDate dayZero();

/// The calendar date of a value: its whole part counted from 30 December 1899.
QDate dateOf(DateTimeValue value);

/// The time of day of a value in milliseconds since midnight, rounded to the nearest millisecond.
int timeOfDayMsecs(DateTimeValue value);

/// Encodes a calendar date and a time of day (milliseconds) as a value; the date must be valid.
DateTimeValue encodeDateTime(QDate date, int msecsOfDay = 0);

/// The value of a date at midnight.
inline DateTimeValue encodeDate(QDate date)
{
    return encodeDateTime(date, 0);
}

} // namespace advrestore
