#include "TextRules.h"

#include <QFileInfo>

namespace advrestore {

QString DbFolder;

QChar folderSeparator()
{
#ifdef Q_OS_WIN
    return u'\\';
#else
    return u'/';
#endif
}

QString WithTrailingBackslash(const QString& text)
{
    // A text that ends in either separator has one: on Windows they are the same folder mark, and
    // elsewhere a final backslash is what the default folder text and a Windows habit give.
    if (text.isEmpty() || text.endsWith(folderSeparator()) || text.endsWith(u'\\'))
        return text;
    return text + folderSeparator();
}

QString fourDigitYearPattern(const QString& pattern)
{
    QString result;
    result.reserve(pattern.size() + 2);
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            const qsizetype end = pattern.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? pattern.size() : end + 1;
            result += pattern.mid(i, stop - i);
            i = stop;
            continue;
        }
        if (c == u'y') {
            qsizetype run = 0;
            while (i + run < pattern.size() && pattern[i + run] == u'y')
                ++run;
            result += QStringLiteral("yyyy");
            i += run;
            continue;
        }
        result += c;
        ++i;
    }
    return result;
}

QString DateText(DateTimeValue value, const RegionalSettings& settings)
{
    // QDate::toString writes ASCII digits and English month names whatever the locale, so the
    // text always reads back through parseDateText.
    return dateOf(value).toString(fourDigitYearPattern(settings.shortDatePattern));
}

std::optional<DateTimeValue> parseDateText(const QString& text, const RegionalSettings& settings)
{
    const QDate date = QDate::fromString(text, fourDigitYearPattern(settings.shortDatePattern));
    if (!date.isValid())
        return std::nullopt;
    return encodeDate(date);
}

QString TimeText(DateTimeValue value, const RegionalSettings& settings)
{
    const int msecs = timeOfDayMsecs(value);
    const int seconds = msecs / 1000;
    int hour = seconds / 3600;
    const int minute = seconds / 60 % 60;
    const int second = seconds % 60;
    QString designator;
    if (settings.twelveHourClock) {
        designator = hour < 12 ? settings.amText : settings.pmText;
        hour = hour % 12 == 0 ? 12 : hour % 12;
    }
    const QString time = QString::number(hour).rightJustified(settings.hourLeadingZero ? 2 : 1, u'0') +
                         settings.timeSeparator + QString::number(minute).rightJustified(2, u'0') +
                         settings.timeSeparator + QString::number(second).rightJustified(2, u'0');
    if (designator.isEmpty())
        return time;
    return settings.designatorFirst ? designator + u' ' + time : time + u' ' + designator;
}

QString leftChars(const QString& text, qsizetype count)
{
    qsizetype units = 0;
    for (qsizetype chars = 0; chars < count && units < text.size(); ++chars)
        units += (text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate()) ? 2 : 1;
    return units >= text.size() ? text : text.left(units);
}

QString programTitle(const QString& programFileName)
{
    QString name = QFileInfo(programFileName).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString errorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

} // namespace advrestore
