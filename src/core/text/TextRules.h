#pragma once

#include "DateTimeValue.h"
#include "RegionalSettings.h"

#include <QString>

#include <optional>

namespace advrestore {

/// The folder of the two tables, ending in a path separator unless empty; each run sets it afresh.
extern QString DbFolder;

/// The folder separator of this system: a backslash on Windows, '/' elsewhere.
QChar folderSeparator();

/// The text with one folder separator at its end: empty stays empty, a text already ending in
/// the separator stays as it is.
QString WithTrailingBackslash(const QString& text);

/// The short date pattern with every year field widened to four digits, so that a written date
/// reads back as the same date ("M/d/yy" becomes "M/d/yyyy").
QString fourDigitYearPattern(const QString& pattern);

/// The date of a value in the locale's short date pattern, with a four-digit year.
QString DateText(DateTimeValue value, const RegionalSettings& settings);

/// Reads a text written by DateText back as the value of that date at midnight; nullopt when it
/// is no date in that pattern.
std::optional<DateTimeValue> parseDateText(const QString& text, const RegionalSettings& settings);

/// The time of day of a value as hours, minutes and seconds in the locale's clock settings.
QString TimeText(DateTimeValue value, const RegionalSettings& settings);

/// The first `count` characters of a text, counted in code points so that no character is split.
QString leftChars(const QString& text, qsizetype count);

/// The program's title: the file name up to its first dot, every letter after the first in lower case.
QString programTitle(const QString& programFileName);

/// An error's text as the error box shows it: a full stop added when the text is not empty and
/// its last character's code is above that of the full stop.
QString errorBoxText(const QString& message);

} // namespace advrestore
