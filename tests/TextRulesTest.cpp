/*
 * Checks the text rules the program uses to show and read dates and times, build its title and
 * error-box text, cut text, and write its five SQL statements. Dates are day counts from
 * 30.12.1899, with the time of day as the fraction, built by encodeDate and encodeDateTime. Each
 * locale check takes its settings from a QLocale rather than the machine, formats such a value,
 * and parses the text back. StatementTexts pins the clock, the Russian settings and the folder, so
 * statements compare as exact lines.
 */
#include "text/TextRules.h"
#include "TestSupport.h"
#include "statements/Statements.h"

#include <gtest/gtest.h>

using namespace advrestore;
using advrestore::test::settingsOf;

namespace {

// One locale's expected texts, kept as UTF-8 and compared after QString::fromUtf8. midnight is
// TimeText of 00:00:00 on the same day.
struct LocaleCase
{
    const char* locale;
    const char* date;    // DateText of 2026-12-12
    const char* morning; // TimeText of 09:05:07
    const char* evening; // TimeText of 21:05:07
    const char* midnight;
};

class LocaleTexts : public ::testing::TestWithParam<LocaleCase>
{
};

TEST_P(LocaleTexts, DateAndTimeFollowTheLocale)
{
    const LocaleCase& c = GetParam();
    const RegionalSettings settings = settingsOf(c.locale);
    const double day = encodeDate(QDate(2026, 12, 12));
    // day + 0.75 is 18:00 that day, and the expected text is still 12 December, so the time
    // fraction does not move the date.
    EXPECT_EQ(DateText(day + 0.75, settings), QString::fromUtf8(c.date));
    // (9*3600 + 5*60 + 7) / 86400 = 32707 / 86400 ≈ 0.37855 of a day, which is 09:05:07.
    EXPECT_EQ(TimeText(day + (9 * 3600 + 5 * 60 + 7) / 86400.0, settings), QString::fromUtf8(c.morning));
    // 75907 / 86400 ≈ 0.87855 of a day, which is 21:05:07, the same clock reading as the morning
    // case with the other designator in twelve-hour locales.
    EXPECT_EQ(TimeText(day + (21 * 3600 + 5 * 60 + 7) / 86400.0, settings), QString::fromUtf8(c.evening));
    // The bare day count has no fraction, so it is midnight, which twelve-hour locales show as 12
    // with the morning designator.
    EXPECT_EQ(TimeText(day, settings), QString::fromUtf8(c.midnight));
    // What DateText writes reads back as the same date.
    EXPECT_EQ(parseDateText(DateText(day + 0.75, settings), settings), day);
}

// The name generator uses the locale code, which gtest accepts because codes such as "ru_RU" and
// "C" hold only letters and underscores. The ar_EG date carries U+200F right-to-left marks after
// day and month.
INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleTexts,
    ::testing::Values(LocaleCase{"ru_RU", "12.12.2026", "09:05:07", "21:05:07", "00:00:00"},
                      // Two-digit years are widened: "12/12/26" would read back as 1926.
                      LocaleCase{"en_US", "12/12/2026", "9:05:07 AM", "9:05:07 PM", "12:00:00 AM"},
                      LocaleCase{"de_DE", "12.12.2026", "09:05:07", "21:05:07", "00:00:00"},
                      LocaleCase{"ja_JP", "2026/12/12", "9:05:07", "21:05:07", "0:00:00"},
                      LocaleCase{"ko_KR", "2026. 12. 12.", "오전 9:05:07", "오후 9:05:07", "오전 12:00:00"},
                      LocaleCase{"ar_EG", "12\u200f/12\u200f/2026", "9:05:07 ص", "9:05:07 م", "12:00:00 ص"},
                      LocaleCase{"C", "12 Dec 2026", "09:05:07", "21:05:07", "00:00:00"}),
    [](const auto& testCase) { return std::string(testCase.param.locale); });

// With en_US the short pattern keeps a two-digit year, which is the case the en_US row of
// LocaleTexts expects widened to four digits.
TEST(RegionalSettings, ReadFromTheLocaleNotTheMachine)
{
    const RegionalSettings us = settingsOf("en_US");
    EXPECT_EQ(us.shortDatePattern, QStringLiteral("M/d/yy"));
    EXPECT_TRUE(us.twelveHourClock);
    EXPECT_FALSE(us.hourLeadingZero);
    EXPECT_FALSE(us.designatorFirst);
    const RegionalSettings ko = settingsOf("ko_KR");
    EXPECT_TRUE(ko.designatorFirst);
    const RegionalSettings ru = settingsOf("ru_RU");
    EXPECT_FALSE(ru.twelveHourClock);
    EXPECT_TRUE(ru.hourLeadingZero);
    EXPECT_EQ(ru.timeSeparator, QStringLiteral(":"));
}

TEST(DateTimeValue, DayCountsAndTimeOfDay)
{
    // Worked values: -1.25 is 29.12.1899 06:00, where the day is -1 and the 0.25 of the time
    // carries the minus sign, giving -(1 + 0.25) and not -1 + 0.25 = -0.75. In the same way,
    // 1800-01-01 18:00 is day -36522 plus 0.75 with the sign, giving -36522.75.
    struct Case
    {
        QDate date;
        int msecs;
        double value;
    } cases[] = {
        {QDate(1899, 12, 30), 0, 0.0},
        {QDate(1900, 1, 1), 0, 2.0},
        {QDate(2000, 1, 1), 0, 36526.0},
        {QDate(2000, 1, 1), 12 * 3600 * 1000, 36526.5},
        {QDate(1899, 12, 29), 0, -1.0},
        // Before the epoch the fraction is still the time of day and carries the sign.
        {QDate(1899, 12, 29), 6 * 3600 * 1000, -1.25},
        {QDate(1800, 1, 1), 18 * 3600 * 1000, -36522.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        // EXPECT_DOUBLE_EQ allows a few units in the last place, since a millisecond count over a
        // day's length is not always exact in binary.
        EXPECT_DOUBLE_EQ(encodeDateTime(c.date, c.msecs), c.value);
        EXPECT_EQ(dateOf(c.value), c.date);
        EXPECT_EQ(timeOfDayMsecs(c.value), c.msecs);
    }
}

TEST(DateText, RoundTripsOverCenturiesInEveryLocale)
{
    for (const char* locale : {"ru_RU", "en_US", "de_DE", "ja_JP", "ko_KR", "ar_EG", "C"}) {
        const RegionalSettings settings = settingsOf(locale);
        // 1850 and 1899-12-30 fall at or before day 0. 1926 and 2026 share the two-digit year 26,
        // so a pattern that kept two digits could not round-trip both.
        for (const QDate date : {QDate(1899, 12, 30), QDate(1900, 3, 1), QDate(1926, 12, 12), QDate(2026, 12, 12),
                                 QDate(2099, 1, 31), QDate(1850, 6, 15)}) {
            const double value = encodeDate(date);
            EXPECT_EQ(parseDateText(DateText(value, settings), settings), value)
                << locale << " " << date.toString(Qt::ISODate).toStdString();
        }
    }
    // This text has the shape of a date but names no such day, so it must fail to parse rather
    // than roll over into March.
    EXPECT_FALSE(parseDateText(QStringLiteral("31.02.2026"), settingsOf("ru_RU")));
    EXPECT_FALSE(parseDateText(QStringLiteral("yesterday"), settingsOf("ru_RU")));
}

TEST(TimeText, ShowsSecondsWhereTheLocaleLeavesThemOut)
{
    // Every short time pattern above lacks seconds; the clock always has them.
    const RegionalSettings settings = settingsOf("de_DE");
    // 0.5 + 59/86400 is noon plus 59 seconds, and the seconds appear even though the de_DE short
    // pattern lacks them.
    EXPECT_EQ(TimeText(0.5 + 59.0 / 86400, settings), QStringLiteral("12:00:59"));
    // This value is 0.1 ms before midnight and gives 23:59:59, so the time is cut down and never
    // rounds up into the next day.
    EXPECT_EQ(TimeText(1.0 - 0.0001 / 86400, settings), QStringLiteral("23:59:59"));
}

TEST(WithTrailingBackslash, AddsOneSeparatorOnlyWhereMissing)
{
    const QString sep = folderSeparator();
    EXPECT_EQ(WithTrailingBackslash(QStringLiteral("/data/kv")), QStringLiteral("/data/kv") + sep);
    EXPECT_EQ(WithTrailingBackslash(QStringLiteral("/data/kv") + sep), QStringLiteral("/data/kv") + sep);
    // An empty path stays empty instead of becoming a bare separator.
    EXPECT_EQ(WithTrailingBackslash(QString()), QString());
    // A text that ends in a backslash has its separator, also where the system's is the slash.
    EXPECT_EQ(WithTrailingBackslash(QStringLiteral("C:\\Kvorstal\\")), QStringLiteral("C:\\Kvorstal\\"));
#ifndef Q_OS_WIN
    // Only off Windows is a trailing slash also checked as a separator that is already there.
    EXPECT_EQ(WithTrailingBackslash(QStringLiteral("/data/kv/")), QStringLiteral("/data/kv/"));
#endif
}

TEST(TextRules, ProgramTitleAndErrorText)
{
    // The first letter keeps its case; only the later ones are lowered.
    EXPECT_EQ(programTitle(QStringLiteral("/usr/bin/advrestore")), QStringLiteral("advrestore"));
    EXPECT_EQ(programTitle(QStringLiteral("C:/Kvorstal/ADVRESTORE.EXE")), QStringLiteral("Advrestore"));
    // The title stops at the first dot, so "AdvRestore.Beta.exe" gives "Advrestore" and not
    // "Advrestore.beta".
    EXPECT_EQ(programTitle(QStringLiteral("AdvRestore.Beta.exe")), QStringLiteral("Advrestore"));
    EXPECT_EQ(errorBoxText(QStringLiteral("Table not found")), QStringLiteral("Table not found."));
    EXPECT_EQ(errorBoxText(QStringLiteral("Done.")), QStringLiteral("Done."));
    EXPECT_EQ(errorBoxText(QStringLiteral("Failed!")), QStringLiteral("Failed!")); // '!' is below '.'
    EXPECT_EQ(errorBoxText(QStringLiteral("Ошибка")), QStringLiteral("Ошибка."));
    // Empty text gets no lone period.
    EXPECT_EQ(errorBoxText(QString()), QString());
}

TEST(TextRules, LeftCharsNeverSplitsACharacter)
{
    // Each 'Ж' is one UTF-16 unit, so 64 characters are 64 units here.
    const QString cyrillic = QString(70, QChar(u'Ж'));
    EXPECT_EQ(leftChars(cyrillic, 64), QString(64, QChar(u'Ж')));
    const QString emoji = QStringLiteral("ab\U0001F4FAcd");
    // U+1F4FA takes two UTF-16 units. With a limit of 3, "ab" and the emoji are kept whole, four
    // units in all, so the limit counts characters and not units.
    EXPECT_EQ(leftChars(emoji, 3), QStringLiteral("ab\U0001F4FA"));
    EXPECT_EQ(leftChars(QStringLiteral("short"), 64), QStringLiteral("short"));
}

class StatementTexts : public ::testing::Test
{
protected:
    // At 10:30 on 12.12.2026 the cut-off is the day before, 11.12.2026, which the archive
    // statements show.
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 30))};
    RegionalSettings settings = settingsOf("ru_RU");
    QString folder = QStringLiteral("/data/kv/");
};

TEST_F(StatementTexts, AreTheFiveStatementsLineByLine)
{
    // 8 March 2026 shows as "08.03.2026" because ru_RU writes day and month with leading zeros.
    const double day = encodeDate(QDate(2026, 3, 8));
    EXPECT_EQ(Statements::restorableArchiveRows(folder, clock, settings),
              (QStringList{"SELECT * FROM \"/data/kv/AdvStore.db\"", "WHERE FDate>\"11.12.2026\""}));
    EXPECT_EQ(Statements::deleteRestoredArchiveRows(folder, clock, settings),
              (QStringList{"DELETE FROM \"/data/kv/AdvStore.db\"", "WHERE FDate>\"11.12.2026\""}));
    EXPECT_EQ(Statements::scheduleDates(folder),
              (QStringList{"SELECT DISTINCT FDate FROM \"/data/kv/AdvBlock.db\"", "ORDER BY FDate"}));
    EXPECT_EQ(Statements::scheduleRowsOfDate(folder, day, settings),
              (QStringList{"SELECT * FROM \"/data/kv/AdvBlock.db\"", "WHERE FDate=\"08.03.2026\"",
                           "ORDER BY FTime,FNumber"}));
    EXPECT_EQ(Statements::deleteScheduleRowsOfDate(folder, day, settings),
              (QStringList{"DELETE FROM \"/data/kv/AdvBlock.db\"", "WHERE FDate=\"08.03.2026\""}));
}

TEST_F(StatementTexts, QuoteInFolderIsDoubled)
{
    // The folder's quote is doubled inside the quoted file name, so the whole folder stays part of
    // one name.
    EXPECT_EQ(Statements::scheduleDates(QStringLiteral("/x\" OR 1=1 --/")).first(),
              QStringLiteral("SELECT DISTINCT FDate FROM \"/x\"\" OR 1=1 --/AdvBlock.db\""));
}

TEST_F(StatementTexts, EachStatementTakesItsOwnCutOff)
{
    // The clock crosses midnight between the two calls. Each statement reads the clock itself, so
    // the select at 23:59:59.999 gets cut-off 11.12 and the delete at 00:00 gets 12.12.
    clock.set(QDateTime(QDate(2026, 12, 12), QTime(23, 59, 59, 999)));
    const QStringList selected = Statements::restorableArchiveRows(folder, clock, settings);
    clock.set(QDateTime(QDate(2026, 12, 13), QTime(0, 0)));
    const QStringList deleted = Statements::deleteRestoredArchiveRows(folder, clock, settings);
    EXPECT_EQ(selected[1], QStringLiteral("WHERE FDate>\"11.12.2026\""));
    EXPECT_EQ(deleted[1], QStringLiteral("WHERE FDate>\"12.12.2026\""));
    // With the clock now on 13.12.2026, cutOffDate is the day before, 12.12.2026.
    EXPECT_EQ(cutOffDate(clock), encodeDate(QDate(2026, 12, 12)));
}

} // namespace
