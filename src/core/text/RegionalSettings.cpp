#include "RegionalSettings.h"

namespace advrestore {

namespace {

// Skips a quoted literal ('...') of a Qt format pattern; returns the index after it.
qsizetype skipQuoted(const QString& pattern, qsizetype i)
{
    ++i;
    while (i < pattern.size() && pattern[i] != u'\'')
        ++i;
    return i + 1;
}

} // namespace

RegionalSettings RegionalSettings::fromLocale(const QLocale& locale)
{
    RegionalSettings settings;
    settings.shortDatePattern = locale.dateFormat(QLocale::ShortFormat);
    settings.amText = locale.amText();
    settings.pmText = locale.pmText();
    settings.listSeparator = locale.decimalPoint() == QStringLiteral(",") ? QChar(u';') : QChar(u',');

    // The short time pattern carries the clock settings: "HH:mm", "h:mm AP", "AP h:mm", "H:mm".
    const QString pattern = locale.timeFormat(QLocale::ShortFormat);
    qsizetype hourAt = -1;
    qsizetype designatorAt = -1;
    int hourLetters = 0;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            i = skipQuoted(pattern, i);
            continue;
        }
        if ((c == u'h' || c == u'H') && hourAt < 0) {
            hourAt = i;
            while (i < pattern.size() && pattern[i] == c) {
                ++hourLetters;
                ++i;
            }
            qsizetype separatorEnd = i;
            while (separatorEnd < pattern.size() && pattern[separatorEnd] != u'm')
                ++separatorEnd;
            if (separatorEnd > i && separatorEnd < pattern.size())
                settings.timeSeparator = pattern.mid(i, separatorEnd - i).remove(u'\'');
            settings.twelveHourClock = c == u'h';
            continue;
        }
        if ((c == u'a' || c == u'A') && designatorAt < 0)
            designatorAt = i;
        ++i;
    }
    settings.hourLeadingZero = hourLetters >= 2;
    if (designatorAt >= 0)
        settings.twelveHourClock = true;
    else if (hourAt >= 0 && settings.twelveHourClock)
        settings.twelveHourClock = false; // 'h' without a designator is a 24-hour clock in Qt's language
    settings.designatorFirst = designatorAt >= 0 && hourAt >= 0 && designatorAt < hourAt;
    return settings;
}

} // namespace advrestore
