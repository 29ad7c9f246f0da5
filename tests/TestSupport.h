#pragma once

#include "FixedClock.h"
#include "restore/RunObserver.h"
#include "statements/Statements.h"
#include "store/StoreError.h"
#include "text/Clock.h"
#include "text/RegionalSettings.h"
#include "text/TextRules.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <ostream>

// Lets test failures show text instead of bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace advrestore::test {

/// Writes a demo database of Paradox tables, `rows` in each, into the folder "db" of `dir`, dated
/// around the clock's day; gives the folder.
QString paradoxDemo(const QTemporaryDir& dir, qint64 rows, const Clock& clock);

/// Runs `act` and gives the StoreError it raises; when it raises none, a failure of the test that
/// says `unexpected`, and an error of no kind.
template <typename Act> StoreError storeErrorOf(Act&& act, const char* unexpected)
{
    try {
        act();
    } catch (const StoreError& error) {
        return error;
    }
    ADD_FAILURE() << unexpected;
    return StoreError(QStringLiteral("(no error was raised)"));
}

/// A path as the program shows it: with the system's separators.
inline QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

/// Runs SQL on a database file (created when missing); fails the test on error.
void execSql(const QString& path, const QString& sql);

/// Every row of a table in rowid order, each row's values as text joined by '|' (NULL as "∅",
/// REAL as "r:" + value, so a type change shows).
QStringList dumpTable(const QString& path, const QString& table);

/// The values of one SQL query, rows joined like dumpTable.
QStringList querySql(const QString& path, const QString& sql);

/// Creates AdvBlock.db and AdvStore.db in a folder with the columns of the default format plus
/// the extra columns given (", FNote TEXT"), each filled by its SQL (INSERT statements).
void createTables(const QString& folder, const QString& scheduleInserts, const QString& archiveInserts,
                  const QString& extraColumns = QString());

/// The settings of a locale, as a user of that locale has them.
inline RegionalSettings settingsOf(const char* locale)
{
    return RegionalSettings::fromLocale(QLocale(QString::fromLatin1(locale)));
}

/// A database folder in a temporary directory, with the day pinned to 12.12.2026 (day 46368,
/// cut-off 46367) and Russian regional settings.
class FolderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = WithTrailingBackslash(dir.path());
    }
    QString schedule() const { return folder + ScheduleFile; }
    QString archive() const { return folder + ArchiveFile; }

    QTemporaryDir dir;
    QString folder;
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    RegionalSettings settings = settingsOf("ru_RU");
};

/// Records every call a run makes.
class RecordingObserver : public RunObserver
{
public:
    struct Call
    {
        QString text;
        double percent;
        bool operator==(const Call&) const = default;
    };
    void EnterPhase(RunPhase phase) override { phases.push_back(phase); }
    void ShowProgress(const QString& text, double percent) override { calls.push_back({text, percent}); }
    void refreshClock() override { ++ticks; }

    std::vector<RunPhase> phases;
    std::vector<Call> calls;
    int ticks = 0;
};

} // namespace advrestore::test
