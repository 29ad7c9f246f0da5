#pragma once

#include <QLocale>
#include <QString>

namespace advrestore {

/// The user's regional settings that the date and time texts are built from.
/// A plain value: built once from a locale and passed to whoever writes or reads a date.
struct RegionalSettings
{
    /// Short date pattern in QDate's format language, date separator included ("dd.MM.yyyy").
    QString shortDatePattern = QStringLiteral("dd.MM.yyyy");
    QString timeSeparator = QStringLiteral(":");
    bool hourLeadingZero = true;
    bool twelveHourClock = false;
    QString amText = QStringLiteral("AM");
    QString pmText = QStringLiteral("PM");
    /// True where the designator stands before the time ("오전 9:05:00").
    bool designatorFirst = false;
    /// The list separator of the locale's spreadsheets in CSV: a semicolon where numbers take a
    /// decimal comma, a comma otherwise.
    QChar listSeparator = u';';

    /// Reads the settings of a locale; pass QLocale::system() for the user's own.
    static RegionalSettings fromLocale(const QLocale& locale);

    bool operator==(const RegionalSettings&) const = default;
};

} // namespace advrestore
