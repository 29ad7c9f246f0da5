#pragma once

#include <QString>

namespace advrestore {

/// The day number of 30 December 1899, the epoch of date-time values.
inline constexpr qint64 ParadoxDayZero = 693594;

/// A timestamp as Paradox keeps it (milliseconds since day 1, as a double; a damaged one may hold
/// anything) split into its day number and the milliseconds of that day; false when it is no date
/// at all.
bool splitTimestamp(double msecs, qint64& dayNumber, qint64& msecsOfDay);

/// Milliseconds of a day as "HH:MM:SS.zzz".
QString hourText(qint64 msecs);

/// Days of a day count since 0001-01-01 (day 1), proleptic Gregorian, as "YYYY-MM-DD" with an
/// astronomical year ("-0001-12-31" for day -366).
QString paradoxDayText(qint64 dayNumber);

/// A date-time value (days since 30 December 1899) as the dump shows Paradox dates, times and
/// timestamps: "YYYY-MM-DD" for a whole day, "YYYY-MM-DD HH:MM:SS.zzz" with a time of day, and,
/// for a time of day alone (`timeOfDay`, a value below one day), "HH:MM:SS.zzz". Empty for a value
/// that is no date at all.
QString dateTimeText(double days, bool timeOfDay);

} // namespace advrestore
