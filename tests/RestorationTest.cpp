/*
 * Tests the restoration that moves due archive rows into the schedule, removes duplicate
 * slot-and-name rows and renumbers each slot. The pure parts (DuplicateRule, the change log's
 * compact form and DayGroups) are checked directly. The whole run is checked on table folders
 * built by the fixture: progress reports, outcome, summary counts and table contents after
 * completed, dry, failing and write-guarded runs. A literal per-date delete-and-append
 * implementation serves as the reference for the run's in-place rewrite, under several limits.
 */
#include "restore/Restoration.h"
#include "FaultyRunTables.h"
#include "TestSupport.h"
#include "formats/Formats.h"
#include "formats/TableDump.h"
#include "restore/ChangeLog.h"
#include "restore/DayGroups.h"
#include "restore/DemoWriter.h"
#include "restore/DuplicateRule.h"
#include "statements/Query.h"
#include "statements/Statements.h"
#include "statements/Table.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QBuffer>
#include <QDir>

#include <QTemporaryDir>
#include <algorithm>

#include <array>
#include <bit>
#include <limits>

#include <gtest/gtest.h>

using namespace advrestore;
using namespace advrestore::test;

namespace {

// One table case for DuplicateRule: the rows given, which of them survive, and the numbers the
// survivors get.
struct RuleCase
{
    const char* name;
    std::vector<std::pair<double, QString>> rows; // slot (FTime), name, in the selection's order
    // Indices into rows of the rows kept, in ascending order.
    std::vector<quint32> kept;
    // New FNumber of each kept row, parallel to kept.
    std::vector<qint32> numbers;
};

// The first row of a slot with a name is kept and later ones go; the kept rows are numbered along
// each slot, whatever numbers they had.
TEST(DuplicateRule, KeepsTheFirstOfASlotAndNameAndNumbersEachSlot)
{
    // Ten hours as a fraction of a day, the unit FTime uses.
    const double ten = 10.0 / 24;
    // Five minutes as a fraction of a day, so ten + five and ten + 2 * five are distinct slots
    // close together.
    const double five = 5.0 / 24 / 60;
    const RuleCase cases[] = {
        {"no rows", {}, {}, {}},
        {"one row", {{ten, "A"}}, {0}, {1}},
        {"other names in one slot", {{ten, "A"}, {ten, "B"}, {ten, "C"}}, {0, 1, 2}, {1, 2, 3}},
        {"a later repeat goes", {{ten, "A"}, {ten, "B"}, {ten, "A"}}, {0, 1}, {1, 2}},
        {"a repeat next to it goes, the rest move up", {{ten, "A"}, {ten, "A"}, {ten, "B"}}, {0, 2}, {1, 2}},
        {"one name in two slots stays in both", {{ten, "A"}, {ten + five, "A"}}, {0, 1}, {1, 1}},
        {"numbers start again in each slot",
         {{ten, "A"}, {ten, "B"}, {ten + five, "C"}, {ten + five, "D"}, {ten + 2 * five, "A"}},
         {0, 1, 2, 3, 4},
         {1, 2, 1, 2, 1}},
        {"names differing in case are different names", {{ten, "Pepsi"}, {ten, "PEPSI"}}, {0, 1}, {1, 2}},
        {"the empty name is a name", {{ten, ""}, {ten, ""}, {ten, "A"}}, {0, 2}, {1, 2}},
        {"midnight and minus zero are one slot", {{0.0, "A"}, {-0.0, "A"}}, {0}, {1}},
    };
    // One rule serves every case, so apply must drop the results of the case before.
    DuplicateRule rule;
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AdAssignment> rows;
        for (const auto& [time, name] : c.rows) {
            AdAssignment& row = rows.emplace_back();
            row.FTime = time;
            row.FName = name;
            // Every row starts with number 7, so a passing case shows the numbers are assigned
            // afresh rather than kept.
            row.FNumber = 7;
        }
        // The rule reads rows through a count and an index accessor, so it works on any storage
        // that can hand out a row by position.
        rule.apply(rows.size(), [&](std::size_t i) -> const AdAssignment& { return rows[i]; });
        EXPECT_EQ(rule.kept(), c.kept);
        EXPECT_EQ(rule.numbers(), c.numbers);
    }
}

// Many rows of few names in few slots: the hash finds every earlier one, whatever collides.
TEST(DuplicateRule, FindsEveryRepeatAmongManyRows)
{
    // 5000 rows give many entries per bucket, so the search for an earlier equal row must get past
    // colliding entries.
    std::vector<AdAssignment> rows(5000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Integer division puts rows 0 to 999 in slot 0, rows 1000 to 1999 in slot 1, and so on up
        // to slot 4.
        rows[i].FTime = static_cast<double>(i / 1000) / 24; // five slots of 1000 rows
        // Since 7 and 30 share no factor, any 30 consecutive i give 30 distinct names. The first
        // 30 rows of each slot therefore hold all its names, and every later row of that slot
        // repeats one.
        rows[i].FName = QStringLiteral("spot %1").arg(i * 7 % 30);
    }
    DuplicateRule rule;
    rule.apply(rows.size(), [&](std::size_t i) -> const AdAssignment& { return rows[i]; });
    // Five slots with 30 names each gives 150 kept rows.
    ASSERT_EQ(rule.kept().size(), 5u * 30u);
    for (std::size_t k = 0; k < rule.kept().size(); ++k) {
        // Kept row k lies in slot k / 30. For example, k = 31 is the second name of slot 1, at row
        // 1001.
        EXPECT_EQ(rule.kept()[k] / 1000, k / 30);
        // The 30 kept rows of each slot are numbered 1 to 30 in order.
        EXPECT_EQ(rule.numbers()[k], static_cast<qint32>(k % 30 + 1));
    }
}

// Whole days in order, cut where the next day's rows would not fit; what no date selects is in no
// group.
// The record's compact form gives back every value as it was given, bit for bit: identities at
// both ends of their range and in any order, whole numbers, date-times that are whole days, whole
// minutes, whole milliseconds or none of these (a negative zero, not a number, infinity), texts
// numbered or too long to be, bytes and blanks.
TEST(ChangeLog, CompactFormGivesBackEveryValue)
{
    // The row ids include both extremes, a negative id and a repeated 3, so the reader must not
    // assume ids are unique or ordered.
    const std::vector<RowId> rows{0, std::numeric_limits<RowId>::max(), std::numeric_limits<RowId>::min(), -5, 3, 3};
    // A text of 300 characters is beyond the length the compact form numbers.
    const QString longText(300, u'Ж');
    // Every row is logged with the same full list of values. Each text appears twice, so the
    // second of each pair is a repeat.
    const std::vector<Value> values{Value(),
                                    qint64{0},
                                    std::numeric_limits<qint64>::min(),
                                    std::numeric_limits<qint64>::max(),
                                    46000.0,
                                    -0.0,
                                    7.0 / 1440.0,
                                    123.0 / 86400000.0,
                                    0.1,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    1e300,
                                    -46000.0,
                                    QString(),
                                    QStringLiteral("Реклама"),
                                    QStringLiteral("Реклама"),
                                    longText,
                                    longText,
                                    QByteArray("\x00\x01", 2)};
    QTemporaryDir dir;
    const QString path = dir.filePath("log");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The writer is scoped so that the file closes before the reader opens it.
        ChangeLogWriter log(file, RunTables::RowIdsAfterCommit::Kept);
        log.archiveFields({4, 5, 14, 1});
        for (const RowId row : rows) {
            RowValues given;
            for (std::size_t i = 0; i < values.size(); ++i)
                given.push_back({static_cast<int>(i), values[i]});
            // Each row is logged as becoming itself, and became() must give that id back.
            log.restored(row, given, row);
        }
        // A failed finish would leave a log that cannot be read back.
        ASSERT_TRUE(log.finish());
    }
    // Doubles are compared by bit pattern. With ==, NaN would never match itself and -0.0 would
    // match 0.0, so neither case would be tested.
    const auto same = [](const Value& a, const Value& b) {
        if (const auto* x = std::get_if<double>(&a); x && std::holds_alternative<double>(b))
            return std::bit_cast<quint64>(*x) == std::bit_cast<quint64>(std::get<double>(b));
        return a == b;
    };
    ChangeLogReader log(path);
    for (const RowId row : rows) {
        ASSERT_TRUE(log.next());
        EXPECT_EQ(log.row(), row);
        EXPECT_EQ(log.became(), std::optional<RowId>(row));
        ASSERT_EQ(log.values().size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(same(log.values()[i].value, values[i])) << "row " << row << ", value " << i;
    }
    // After the six logged rows there is nothing more to read.
    EXPECT_FALSE(log.next());
}

// Limit 6, traced: day 100 (3 rows) and day 101 (2 rows) make 5 and form group 0. Day 102 has 7,
// which exceeds the limit, so it stands alone. Day 103 (1 row) cannot join it, since 7 + 1 > 6.
// The first entry, flagged true, and the fractional date 101.25 are counted in no group.
TEST(DayGroups, ConsecutiveDaysThatFitTogether)
{
    const std::vector<ScheduleDate> dates = {
        {true, 0, 4}, {false, 100.0, 3}, {false, 101.0, 2}, {false, 101.25, 9}, {false, 102.0, 7}, {false, 103.0, 1},
    };
    const DayGroups groups(dates, 6);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups.lastDay(0), 101.0);
    EXPECT_EQ(groups.rows(0), 5);
    EXPECT_EQ(groups.lastDay(1), 102.0); // a day larger than the limit is a group of its own
    EXPECT_EQ(groups.rows(1), 7);
    EXPECT_EQ(groups.lastDay(2), 103.0);
    EXPECT_EQ(groups.rows(2), 1);
    EXPECT_EQ(groups.groupOf(100.0), 0u);
    EXPECT_EQ(groups.groupOf(101.0), 0u);
    EXPECT_EQ(groups.groupOf(102.0), 1u);
    EXPECT_EQ(groups.groupOf(103.0), 2u);
    // groupOf returns size() for a date in no group: a fractional day, NaN, or a day absent from
    // the list.
    EXPECT_EQ(groups.groupOf(101.25), groups.size());
    EXPECT_EQ(groups.groupOf(std::nan("")), groups.size());
    EXPECT_EQ(groups.groupOf(104.0), groups.size());
}

// 12.12.2026 is day 46368; the cut-off is 46367.
constexpr int Today = 46368;

class RestorationFixture : public FolderFixture
{
protected:
    // Each call builds a fresh Restoration from the fixture's clock, settings, observer and
    // limits. It copies the summary out before the instance goes out of scope.
    Restoration::Outcome run(bool dryRun = false)
    {
        Restoration restoration(clock, settings, observer, limits);
        const auto outcome = restoration.run(folder, dryRun);
        summary = restoration.summary();
        return outcome;
    }

    RecordingObserver observer;
    RunSummary summary;
    // Defaults unless a test sets them before calling run.
    Restoration::Limits limits;
};

// Builds one raw SQL insert. name and time go in as SQL literals, so a name needs its own quotes,
// and "NULL" stands for a blank. FDayOfWeek 3 and FYearOrder 7 are fixed.
QString insertRow(const char* table, int day, const QString& time, int number, const QString& name, int order = 0)
{
    return QStringLiteral("INSERT INTO %1 (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, FTime) "
                          "VALUES (3, %2, %3, 7, %4, %5, %6);")
        .arg(QString::fromLatin1(table))
        .arg(number)
        .arg(order)
        .arg(name)
        .arg(day)
        .arg(time);
}

TEST_F(RestorationFixture, ProgressOf250RowsOverThreeDates)
{
    QString rows;
    // Rows cycle through three days by i % 3. i / 3 % 40 / 48.0 spreads them over 40 half-hour
    // slots, and every name is unique, so no duplicates arise.
    for (int i = 0; i < 250; ++i)
        rows +=
            insertRow("AdvStore", Today + i % 3, QString::number(i / 3 % 40 / 48.0), 1, QStringLiteral("'n%1'").arg(i));
    createTables(folder, QString(), rows);
    ASSERT_EQ(run(), Restoration::Outcome::Completed);

    using Call = RecordingObserver::Call;
    // The duplicate-removal progress for date i of three is i * 100 / 3 truncated: 0, 33, 66.
    // Writing changes reports 0 and 100. The empty caption with -1 closes the progress.
    const std::vector<Call> expected = {
        {"Перенос данных", 0},
        {"Перенос данных", 0},
        {"Перенос данных", 40},
        {"Перенос данных", 80},
        {"Удаление истории", 0},
        {"Удаление дублей. Загрузка", 0},
        {"Удаление дублей 12.12.2026", 0},
        {"Удаление дублей 13.12.2026", 33},
        {"Удаление дублей 14.12.2026", 66},
        {"Запись изменений", 0},
        {"Запись изменений", 100},
        {"Сохранение", 0},
        {"", -1},
    };
    EXPECT_EQ(observer.calls, expected);
    EXPECT_EQ(observer.phases, (std::vector<RunPhase>{RunPhase::MovingRows, RunPhase::DeletingHistory,
                                                      RunPhase::LoadingSchedule, RunPhase::RemovingDuplicates,
                                                      RunPhase::WritingChanges, RunPhase::Saving, RunPhase::Finished}));
    // The clock with every transfer report, once before loading the dates, once per date and once
    // per batch of changes written.
    EXPECT_EQ(observer.ticks, 3 + 1 + 3 + 1);
    EXPECT_EQ(summary.restored, 250);
    // Every restored row is also deleted from the archive.
    EXPECT_EQ(summary.historyDeleted, 250);
    EXPECT_EQ(summary.dates, 3);
    EXPECT_TRUE(summary.committed);
}

TEST_F(RestorationFixture, NothingToRestoreStillCleansTheSchedule)
{
    // Two identical 'a' rows numbered 4 sit on one schedule day. The only archive row lies before
    // the cut-off, so nothing is restored.
    createTables(folder, insertRow("AdvBlock", 46000, "0.5", 4, "'a'") + insertRow("AdvBlock", 46000, "0.5", 4, "'a'"),
                 insertRow("AdvStore", Today - 1, "0.5", 1, "'yesterday'"));
    ASSERT_EQ(run(), Restoration::Outcome::Completed);
    using Call = RecordingObserver::Call;
    // The one schedule date still gets a duplicate-removal step, though no row was moved.
    const std::vector<Call> expected = {{"Перенос данных", 0},
                                        {"Удаление истории", 0},
                                        {"Удаление дублей. Загрузка", 0},
                                        {"Удаление дублей 09.12.2025", 0},
                                        {"Запись изменений", 0},
                                        {"Запись изменений", 100},
                                        {"Сохранение", 0},
                                        {"", -1}};
    EXPECT_EQ(observer.calls, expected);
    // One 'a' survives and is renumbered from 4 to 1.
    EXPECT_EQ(querySql(schedule(), "SELECT FName, FNumber FROM AdvBlock"), QStringList{"a|1"});
    // A row before the cut-off stays in the archive.
    EXPECT_EQ(querySql(archive(), "SELECT FName FROM AdvStore"), QStringList{"yesterday"});
}

TEST_F(RestorationFixture, EmptyTablesCloseTheProgressAtTheEnd)
{
    createTables(folder, QString(), QString());
    ASSERT_EQ(run(), Restoration::Outcome::Completed);
    using Call = RecordingObserver::Call;
    const std::vector<Call> expected = {{"Перенос данных", 0},
                                        {"Удаление истории", 0},
                                        {"Удаление дублей. Загрузка", 0},
                                        {"Запись изменений", 0},
                                        {"Запись изменений", 100},
                                        {"Сохранение", 0},
                                        {"", -1}};
    EXPECT_EQ(observer.calls, expected);
    // No date, so no duplicate removal of one.
    EXPECT_EQ(observer.phases,
              (std::vector<RunPhase>{RunPhase::MovingRows, RunPhase::DeletingHistory, RunPhase::LoadingSchedule,
                                     RunPhase::WritingChanges, RunPhase::Saving, RunPhase::Finished}));
    EXPECT_EQ(summary.dates, 0);
}

TEST_F(RestorationFixture, FolderMissing)
{
    // Paths that are not a usable folder: an empty one, a nonexistent one and a file. The message
    // always appends the separator to the text given.
    struct Case
    {
        QString text;
        QString message;
    } cases[] = {
        {QString(), QStringLiteral("Путь  не найден!")},
        {folder + "nope", "Путь " + folder + "nope" + folderSeparator() + " не найден!"},
        {schedule(), "Путь " + schedule() + folderSeparator() + " не найден!"},
    };
    createTables(folder, QString(), QString());
    for (const Case& c : cases) {
        // An earlier run's folder does not linger.
        ASSERT_EQ(run(), Restoration::Outcome::Completed);
        // Built without limits, so the run uses its defaults.
        Restoration restoration(clock, settings, observer);
        observer.calls.clear();
        EXPECT_EQ(restoration.run(c.text), Restoration::Outcome::FolderMissing);
        // The message is read through a static accessor after the run, not from the instance.
        EXPECT_EQ(Restoration::folderMissingMessage(), c.message);
        // A missing folder fails before any progress is reported.
        EXPECT_TRUE(observer.calls.empty());
    }
}

// A link planted under the name the next run's record will take (its time, which another user of
// the folder can foresee) is never written through: the record takes another name.
TEST_F(RestorationFixture, RecordNeverWritesThroughAPlantedLink)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "links that any user of a folder may plant are POSIX";
#else
    createTables(folder, QString(), insertRow("AdvStore", Today, "0.5", 1, "'x'"));
    // A file outside the folder stands in for the link target whose contents must survive.
    const QString victim = dir.filePath("root-only");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a file of another user");
    }
    const QString history = folder + QStringLiteral("advrestore-history/");
    QDir().mkpath(history);
    // The record's file name comes from the clock's time in this format, so the test can plant
    // links under exactly that name.
    const QString name = clock.now().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
    for (const char* suffix : {".pending.changes", ".pending.txt"})
        ASSERT_TRUE(QFile::link(victim, history + name + QString::fromLatin1(suffix)));
    ASSERT_EQ(run(), Restoration::Outcome::Completed);
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a file of another user"));
    // The run must not have opened the target up for others to write.
    EXPECT_EQ(QFileInfo(victim).permissions() & QFile::WriteOther, QFile::Permissions());
    // The record falls back to a name with -2 appended.
    EXPECT_TRUE(QFileInfo::exists(history + name + "-2.txt"));
#endif
}

TEST_F(RestorationFixture, FolderWithoutFinalSeparatorUsesItsTables)
{
    createTables(folder, QString(), insertRow("AdvStore", Today, "0.5", 1, "'x'"));
    Restoration restoration(clock, settings, observer);
    // The folder is passed without its final separator.
    ASSERT_EQ(restoration.run(dir.path()), Restoration::Outcome::Completed);
    // The run appends the separator and keeps the result in the global DbFolder.
    EXPECT_EQ(DbFolder, dir.path() + folderSeparator());
    EXPECT_EQ(querySql(schedule(), "SELECT FName FROM AdvBlock"), QStringList{"x"});
}

// The duplicate removal on one date: rows in physical order, then the rows left in the order of
// slot and number
// as "name|time|number|order".
TEST_F(RestorationFixture, DuplicateRemovalAndRenumbering)
{
    const QString long64 = QString(64, QChar(u'Щ'));
    struct Case
    {
        const char* what;
        QString rows;
        QStringList expected;
        // As the summary counts them: duplicates, of them the same only once cut, names cut,
        // other values normalised.
        std::array<qint64, 4> counts;
    } cases[] = {
        {"already clean",
         insertRow("AdvBlock", Today, "0.5", 1, "'a'") + insertRow("AdvBlock", Today, "0.5", 2, "'b'"),
         {"a|r:0.5|1|0", "b|r:0.5|2|0"},
         {0, 0, 0, 0}},
        {"2, 5, 5 become 1, 2, 3 keeping the order of the fives",
         insertRow("AdvBlock", Today, "0.5", 5, "'x'") + insertRow("AdvBlock", Today, "0.5", 2, "'y'") +
             insertRow("AdvBlock", Today, "0.5", 5, "'z'"),
         {"y|r:0.5|1|0", "x|r:0.5|2|0", "z|r:0.5|3|0"},
         {0, 0, 0, 0}},
        {"the first by slot and number survives",
         insertRow("AdvBlock", Today, "0.5", 2, "'dup'", 1) + insertRow("AdvBlock", Today, "0.5", 1, "'dup'", 2),
         {"dup|r:0.5|1|2"},
         {1, 0, 0, 0}},
        {"same name in two slots",
         insertRow("AdvBlock", Today, "0.5", 3, "'n'") + insertRow("AdvBlock", Today, "0.25", 3, "'n'"),
         {"n|r:0.25|1|0", "n|r:0.5|1|0"},
         {0, 0, 0, 0}},
        {"names equal in their first 64 characters",
         insertRow("AdvBlock", Today, "0.5", 1, "'" + long64 + "A'") +
             insertRow("AdvBlock", Today, "0.5", 2, "'" + long64 + "B'"),
         {long64 + "|r:0.5|1|0"},
         {1, 1, 1, 0}},
        {"case differs",
         insertRow("AdvBlock", Today, "0.5", 1, "'Cola'") + insertRow("AdvBlock", Today, "0.5", 1, "'cola'"),
         {"Cola|r:0.5|1|0", "cola|r:0.5|2|0"},
         {0, 0, 0, 0}},
        {"blank time is the 0:00 slot",
         insertRow("AdvBlock", Today, "0", 1, "'midnight'") + insertRow("AdvBlock", Today, "NULL", 1, "'blank'") +
             insertRow("AdvBlock", Today, "0", 2, "'blank'"),
         {"blank|r:0|1|0", "midnight|r:0|2|0"},
         {1, 0, 0, 1}},
        {"blank name and number",
         insertRow("AdvBlock", Today, "0.5", 0, "NULL") + insertRow("AdvBlock", Today, "0.5", 0, "''"),
         {"|r:0.5|1|0"},
         {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own temporary folder, which lives until the end of the iteration.
        QTemporaryDir caseDir;
        folder = WithTrailingBackslash(caseDir.path());
        createTables(folder, c.rows, QString());
        ASSERT_EQ(run(), Restoration::Outcome::Completed);
        EXPECT_EQ((std::array{summary.duplicatesRemoved, summary.duplicatesByCut, summary.namesCut,
                              summary.valuesNormalised}),
                  c.counts);
        EXPECT_EQ(querySql(schedule(), "SELECT FName, FTime, FNumber, FOrder FROM AdvBlock ORDER BY FTime, FNumber"),
                  c.expected);
        // Every value comes back normalised: no blanks among the seven fields.
        EXPECT_EQ(querySql(schedule(), "SELECT COUNT(*) FROM AdvBlock WHERE FDayOfWeek IS NULL OR FNumber IS NULL OR "
                                       "FOrder IS NULL OR FYearOrder IS NULL OR FName IS NULL OR FDate IS NULL OR "
                                       "FTime IS NULL OR typeof(FTime) <> 'real'"),
                  QStringList{"0"});
    }
}

TEST_F(RestorationFixture, EveryOtherColumnIsKept)
{
    // The schedule gets extra columns. Its two 'kept' rows are duplicates, so the second goes
    // along with its note.
    createTables(folder,
                 "INSERT INTO AdvBlock VALUES (3, 9, 0, 0, 'kept', 46368, 0.5, 1, 'schedule note', 11);"
                 "INSERT INTO AdvBlock VALUES (3, 9, 0, 0, 'kept', 46368, 0.5, 2, 'dropped note', 12);",
                 QString(), ", FId INTEGER PRIMARY KEY, FNote TEXT DEFAULT 'default', FOnlyHere INTEGER");
    // The archive has its own row identity and a column the schedule lacks.
    execSql(archive(),
            "DROP TABLE AdvStore; CREATE TABLE AdvStore (FId INTEGER PRIMARY KEY, FTime REAL, FName TEXT, "
            "FDate REAL, FNote TEXT, FOnlyThere TEXT, FYearOrder INTEGER, FOrder INTEGER, FNumber INTEGER, "
            "FDayOfWeek INTEGER);"
            "INSERT INTO AdvStore VALUES (77, 0.5, 'restored', 46369, 'archive note', 'lost?', 0, 0, 1, 3);");
    ASSERT_EQ(run(), Restoration::Outcome::Completed);
    // The restored row takes FNote from the archive's column of the same name. FOnlyHere has no
    // source, so it is NULL (shown as ∅). The archive's own FId and FOnlyThere are not carried
    // over.
    EXPECT_EQ(querySql(schedule(), "SELECT FId, FName, FNumber, FNote, FOnlyHere FROM AdvBlock ORDER BY FId"),
              (QStringList{"1|kept|1|schedule note|11", "3|restored|1|archive note|∅"}));
    EXPECT_EQ(querySql(archive(), "SELECT COUNT(*) FROM AdvStore"), QStringList{"0"});
}

TEST_F(RestorationFixture, TransferNormalisesTheSevenFields)
{
    const QString longName = QString(70, QChar(u'Ж'));
    // Every field but the name and the date is blank.
    createTables(folder, QString(),
                 "INSERT INTO AdvStore VALUES (NULL, NULL, NULL, NULL, '" + longName + "', 46369, NULL);");
    ASSERT_EQ(run(), Restoration::Outcome::Completed);
    // Blanks become 0, the lone row of its slot is numbered 1, the 70-character name is cut to 64
    // and the blank time becomes the real 0.
    EXPECT_EQ(dumpTable(schedule(), "AdvBlock"), QStringList{"1|0|1|0|0|" + QString(64, QChar(u'Ж')) + "|r:46369|r:0"});
}

TEST_F(RestorationFixture, DryRunChangesNothing)
{
    // Both rows share a slot on one date. The restored 'b' (number 1) sorts before 'a' (number 3),
    // so 'a' would be renumbered to 2: one row restored and one renumbered.
    createTables(folder, insertRow("AdvBlock", Today, "0.5", 3, "'a'"), insertRow("AdvStore", Today, "0.5", 1, "'b'"));
    const QStringList scheduleBefore = dumpTable(schedule(), "AdvBlock");
    const QStringList archiveBefore = dumpTable(archive(), "AdvStore");
    ASSERT_EQ(run(true), Restoration::Outcome::Completed);
    EXPECT_EQ(summary.restored, 1);
    EXPECT_EQ(summary.renumbered, 1);
    // A dry run computes the summary but commits nothing, so both tables must compare equal to
    // their dumps from before.
    EXPECT_FALSE(summary.committed);
    EXPECT_EQ(dumpTable(schedule(), "AdvBlock"), scheduleBefore);
    EXPECT_EQ(dumpTable(archive(), "AdvStore"), archiveBefore);
}

// A failure at any store step leaves both tables exactly as they were.
TEST_F(RestorationFixture, FailureAtAnyStepChangesNothing)
{
    // The rows are chosen so the run performs every kind of step. The schedule holds a duplicate
    // pair and a NULL name. The archive holds two restorable rows and one past the cut-off.
    createTables(folder,
                 insertRow("AdvBlock", Today, "0.5", 3, "'a'") + insertRow("AdvBlock", Today, "0.5", 3, "'a'") +
                     insertRow("AdvBlock", Today + 1, "0.5", 1, "'c'") +
                     insertRow("AdvBlock", Today + 1, "0.5", 1, "NULL"),
                 insertRow("AdvStore", Today, "0.5", 1, "'b'") + insertRow("AdvStore", Today + 2, "0.5", 1, "'d'") +
                     insertRow("AdvStore", Today - 5, "0.5", 1, "'old'"));
    const QString pristine = dir.filePath("pristine");
    QDir().mkpath(pristine);
    for (const QString& file : {ScheduleFile, ArchiveFile})
        QFile::copy(folder + file, pristine + u'/' + file);
    const QStringList scheduleBefore = dumpTable(schedule(), "AdvBlock");
    const QStringList archiveBefore = dumpTable(archive(), "AdvStore");

    // A dry run with a recording hook lists every store step in order. Each index of that list is
    // then the place for one injected failure.
    std::vector<std::string> steps;
    {
        Restoration counting(clock, settings, observer);
        counting.setStoreHooks(stepHooks([&](const char* name) { steps.emplace_back(name); }));
        ASSERT_EQ(counting.run(folder, true), Restoration::Outcome::Completed);
    }
    // Every kind of change is among the steps a failure is injected at.
    for (const char* kind : {"open", "begin", "copy", "remove", "update"})
        ASSERT_NE(std::find(steps.begin(), steps.end(), kind), steps.end()) << kind;
    // Each iteration fails at one more step of a full run. Because a failure leaves the tables as
    // they were, the same folder serves every iteration.
    for (std::size_t failAt = 0; failAt < steps.size(); ++failAt) {
        SCOPED_TRACE("failure at step " + std::to_string(failAt) + " (" + steps[failAt] + ")");
        std::size_t seen = 0;
        Restoration failing(clock, settings, observer);
        failing.setStoreHooks(stepHooks([&](const char*) {
            // The hook counts every step it sees and throws only at step number failAt.
            if (seen++ == failAt)
                throw StoreError(QStringLiteral("injected"));
        }));
        EXPECT_THROW(failing.run(folder), StoreError);
        EXPECT_EQ(dumpTable(schedule(), "AdvBlock"), scheduleBefore);
        EXPECT_EQ(dumpTable(archive(), "AdvStore"), archiveBefore);
        // A journal left beside the schedule file would mean the rollback did not finish.
        EXPECT_FALSE(QFile::exists(schedule() + "-journal"));
    }
}

// Plain archive rows are copied by the store in one statement; a row of another type stops it and sends them
// all through the run's reading one by one. Both ways give the schedule the same rows: blanks as
// 0, names cut to 64 characters (a surrogate pair counting as one), shared columns copied and cut
// to their width.
TEST_F(RestorationFixture, RestoredRowsAlikeCopiedWholeOrOneByOne)
{
    // Four plain rows: one with a 70-character name, one with 66 emoji and a blank time, one with
    // a blank name, and one with extra FCode and FData values and blanks among the seven fields.
    const QString archiveRows =
        insertRow("AdvStore", Today, "0.5", 1, "'" + QString(70, u'x') + "'") +
        insertRow("AdvStore", Today + 1, "NULL", 2, "'" + QString::fromUtf8("😀").repeated(66) + "'") +
        insertRow("AdvStore", Today, "0.5", 3, "NULL") +
        QStringLiteral("INSERT INTO AdvStore (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, FTime, FCode, "
                       "FData) VALUES (NULL, 2, NULL, NULL, 'coded', %1, 0.25, 'ABCDEFGH', x'0102');")
            .arg(Today + 2);
    // The archive keeps FTime as NUMERIC, so midnight is held as the whole number 0: a value of
    // another type than a date-time.
    const QString probe = QStringLiteral("INSERT INTO AdvStore (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, "
                                         "FTime) VALUES (1, 1, 2, 0, 'probe', %1, 0.0);")
                              .arg(Today + 3);
    QStringList schedules[2];
    // Folder 0 holds only the plain rows. Folder 1 adds the probe, which forces every row through
    // the one-by-one path.
    for (int i = 0; i < 2; ++i) {
        const QString where = dir.filePath(QStringLiteral("copy%1/").arg(i));
        // The schedule gets FCode only five characters wide, so copied codes must be cut to fit.
        createTables(where, QString(), QString(), ", FCode VARCHAR(5), FData BLOB");
        execSql(where + ArchiveFile, "DROP TABLE AdvStore; CREATE TABLE AdvStore (FDayOfWeek INTEGER, FNumber INTEGER, "
                                     "FOrder INTEGER, FYearOrder INTEGER, FName TEXT, FDate REAL, FTime NUMERIC, "
                                     "FCode VARCHAR(5), FData BLOB);" +
                                         archiveRows + (i ? probe : QString()));
        Restoration restoration(clock, settings, observer);
        int inserts = 0;
        // Only steps named "insert" are counted, to tell which path the rows took.
        restoration.setStoreHooks(stepHooks([&](const char* name) { inserts += std::string_view(name) == "insert"; }));
        ASSERT_EQ(restoration.run(where), Restoration::Outcome::Completed);
        EXPECT_EQ(restoration.summary().restored, 4 + i);
        // The plain rows go in by the store's copy alone; otherwise one insert per row.
        EXPECT_EQ(inserts, i ? 5 : 0);
        // The probe is excluded, so the two folders should hold identical rows.
        schedules[i] = querySql(where + ScheduleFile,
                                "SELECT quote(FDayOfWeek), quote(FNumber), quote(FOrder), quote(FYearOrder), "
                                "quote(FName), quote(FDate), quote(FTime), quote(FCode), quote(FData) FROM AdvBlock "
                                "WHERE FName <> 'probe' ORDER BY FDate, FTime, FNumber");
    }
    EXPECT_EQ(schedules[0], schedules[1]);
    ASSERT_EQ(schedules[0].size(), 4);
    EXPECT_EQ(schedules[0][0], "3|1|0|7|'" + QString(64, u'x') + "'|46368.0|0.5|NULL|NULL");
    // The blank-name row shares its slot with the row numbered 1, so it goes from 3 to 2 and its
    // name becomes empty.
    EXPECT_EQ(schedules[0][1], "3|2|0|7|''|46368.0|0.5|NULL|NULL");
    // 66 emoji are cut to 64, each surrogate pair counting as one character. The blank time
    // becomes 0.0.
    EXPECT_EQ(schedules[0][2], "3|1|0|7|'" + QString::fromUtf8("😀").repeated(64) + "'|46369.0|0.0|NULL|NULL");
    // The blank FDayOfWeek, FOrder and FYearOrder become 0, 'ABCDEFGH' is cut to the width 5, and
    // the blob is carried over unchanged.
    EXPECT_EQ(schedules[0][3], "0|1|0|0|'coded'|46370.0|0.25|'ABCDE'|X'0102'");
}

// A value that would change when written back (FOrder 1.5) stops the run only where its row is
// written: a duplicate about to be dropped goes without a word, a kept row stops the run with the
// tables as they were.
TEST_F(RestorationFixture, WriteBackCheckOnlyForRowsWritten)
{
    // Both rows share one slot and the name 'same', so the one with the lower number is kept and
    // the other is a duplicate.
    const auto row = [](int number, const char* order) {
        return QStringLiteral("INSERT INTO AdvBlock (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, FTime) "
                              "VALUES (3, %1, %2, 7, 'same', %3, 0.5);")
            .arg(number)
            .arg(QString::fromLatin1(order))
            .arg(Today);
    };
    const struct
    {
        const char* name;
        QString rows;
        bool completes;
    } cases[] = {{"dropped duplicate", row(1, "0") + row(2, "1.5"), true},
                 {"kept row", row(1, "1.5") + row(2, "0"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is cleared so each case starts from a fresh pair of tables.
        QDir(folder).removeRecursively();
        createTables(folder, c.rows, QString());
        const QStringList before = dumpTable(schedule(), "AdvBlock");
        if (c.completes) {
            ASSERT_EQ(run(), Restoration::Outcome::Completed);
            EXPECT_EQ(summary.duplicatesRemoved, 1);
            EXPECT_EQ(querySql(schedule(), "SELECT FNumber, FOrder FROM AdvBlock"), QStringList{"1|0"});
        } else {
            {
                // storeErrorOf runs the lambda and returns the StoreError it throws; the text
                // labels what was expected.
                const StoreError error = storeErrorOf([&] { run(); }, "a value that would change was written");
                EXPECT_EQ(error.message(), "Field FOrder of table " + native(schedule()) +
                                               " holds 1.5, which is not a 32-bit whole number");
            }
            // The throw comes before any change is committed.
            EXPECT_EQ(dumpTable(schedule(), "AdvBlock"), before);
        }
    }
}

// A schedule that keeps (FDate, FTime, FNumber) unique, by a constraint or an index: numbers that
// trade places are written without a moment of two rows with one number.
TEST_F(RestorationFixture, NumbersUniqueByConstraintOrIndex)
{
    // Row 1 holds number 3 and row 2 number 2 of one slot: they become 2 and 1, and the duplicate
    // of row 2, numbered 1, goes.
    const QString rows = insertRow("AdvBlock", Today, "0.5", 3, "'b'") + insertRow("AdvBlock", Today, "0.5", 2, "'a'") +
                         insertRow("AdvBlock", Today, "0.5", 1, "'a'");
    const struct
    {
        const char* name;
        QString columns;
        QString index;
        // 1 << 16 is far more rows than this test has, so all changes fall into one group.
        int limitRows; // rows per change group; 1 puts each row's change in a group of its own
    } cases[] = {
        {"constraint", ", UNIQUE (FDate, FTime, FNumber)", QString(), 1 << 16},
        {"unique index", QString(), "CREATE UNIQUE INDEX slots ON AdvBlock (FDate, FTime, FNumber);", 1 << 16},
        {"constraint, changes in groups", ", UNIQUE (FDate, FTime, FNumber)", QString(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        // The only archive row lies on the next day, so it leaves the checked date alone.
        createTables(folder, QString(), insertRow("AdvStore", Today + 1, "0.5", 1, "'c'"), c.columns);
        // The unique index, if any, is created before the rows, so inserting them already obeys
        // it.
        execSql(schedule(), c.index + rows);
        limits.rowsPerChangeGroup = c.limitRows;
        ASSERT_EQ(run(), Restoration::Outcome::Completed);
        // Only the checked date is read, which leaves out the restored next-day row.
        EXPECT_EQ(querySql(schedule(), "SELECT FName, FNumber FROM AdvBlock WHERE FDate = " + QString::number(Today) +
                                           " ORDER BY FNumber"),
                  (QStringList{"a|1", "b|2"}));
        EXPECT_EQ(summary.duplicatesRemoved, 1);
    }
}

// Tables kept in WAL mode: a dry run and a dump leave the files as they were; a run works in a
// rollback journal, so that one commit spans both files, and leaves them in WAL mode again, also
// when it fails.
TEST_F(RestorationFixture, WalTablesStayInWalMode)
{
    // A duplicate 'a' pair gives the run something to remove and update.
    createTables(folder, insertRow("AdvBlock", Today, "0.5", 3, "'a'") + insertRow("AdvBlock", Today, "0.5", 3, "'a'"),
                 insertRow("AdvStore", Today + 1, "0.5", 1, "'b'"));
    for (const QString& file : {schedule(), archive()})
        execSql(file, "PRAGMA journal_mode = WAL");
    // Reads both files' raw bytes, so even a change to the file header would show.
    const auto bytes = [&] {
        QByteArray all;
        for (const QString& file : {schedule(), archive()}) {
            QFile f(file);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            all += f.readAll();
        }
        return all;
    };
    const auto modes = [&] {
        return querySql(schedule(), "PRAGMA journal_mode") + querySql(archive(), "PRAGMA journal_mode");
    };
    const QStringList wal = {"wal", "wal"};
    ASSERT_EQ(modes(), wal);
    const QByteArray before = bytes();

    ASSERT_EQ(run(true), Restoration::Outcome::Completed);
    EXPECT_EQ(bytes(), before);
    QBuffer dump;
    dump.open(QIODevice::WriteOnly);
    advrestore::dumpTable(schedule(), dump);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(modes(), wal);

    // A run that fails after the switch: the tables as they were, in WAL mode.
    const QStringList scheduleBefore = dumpTable(schedule(), "AdvBlock");
    {
        Restoration failing(clock, settings, observer);
        // The failure comes at the first "update" step, after the switch away from WAL.
        failing.setStoreHooks(stepHooks([](const char* step) {
            if (std::string_view(step) == "update")
                throw StoreError(QStringLiteral("injected"));
        }));
        EXPECT_THROW(failing.run(folder), StoreError);
    }
    EXPECT_EQ(dumpTable(schedule(), "AdvBlock"), scheduleBefore);
    EXPECT_EQ(modes(), wal);

    // A full run afterwards must still find the duplicate and the archive row, and must restore
    // WAL mode.
    ASSERT_EQ(run(), Restoration::Outcome::Completed);
    EXPECT_EQ(summary.duplicatesRemoved, 1);
    EXPECT_EQ(summary.restored, 1);
    EXPECT_EQ(modes(), wal);
}

struct LiteralCase
{
    const char* name;
    // The limits the run is given for this case.
    Restoration::Limits limits;
    // When set, the demo data gets many duplicates and misnumbered rows, scattered so that changes
    // spread over many groups.
    bool changeHeavy;
};

class LiteralEquivalence : public RestorationFixture, public ::testing::WithParamInterface<LiteralCase>
{
};

// The run's in-place rewrite leaves the same rows as the literal one: per date delete every row
// and append the kept ones, found by a linear search of the kept list. Small limits send the rows
// and the changes through temporary files in many groups, as on a large table.
TEST_P(LiteralEquivalence, SameResultAsDeletingAndAppendingEachDate)
{
    limits = GetParam().limits;
    DemoOptions options;
    options.archiveRows = 3000;
    options.scheduleRows = 3000;
    options.seed = 7;
    if (GetParam().changeHeavy) {
        options.duplicatePercent = 15;
        options.misnumberedPercent = 40;
        options.scattered = true;
    }
    // The demo's random content is fixed by seed 7, and the literal copy starts from the same two
    // files.
    writeDemo(folder, options, clock.now().date());
    const QString literal = dir.filePath("literal/");
    QDir().mkpath(literal);
    for (const QString& file : {ScheduleFile, ArchiveFile})
        QFile::copy(folder + file, literal + file);

    ASSERT_EQ(run(), Restoration::Outcome::Completed);

    {
        // The reference run uses the store directly, through the same statements the run is built
        // from.
        auto store = openTableStore();
        Query query(*store, settings);
        Table table(*store);
        const QString path = literal + ScheduleFile;
        // One transaction over the whole reference run: statement by statement, each commit
        // would be a sync of its own.
        store->fields(path);
        store->fields(literal + ArchiveFile);
        Transaction transaction(*store);
        // The schedule dates, collected before any row is rewritten, so the deletes below do not
        // disturb the loop.
        std::vector<double> dates;
        // The restorable rows move first, with the seven fields the statements name.
        query.addLines(Statements::restorableArchiveRows(literal, clock, settings));
        query.open();
        table.setTableName(path);
        table.open();
        for (; !query.eof(); query.next()) {
            table.insert();
            // The integer fields are copied one by one in a fixed order.
            for (const char* name : {"FDayOfWeek", "FNumber", "FOrder", "FYearOrder"})
                table.setInteger(name, query.asInteger(name));
            table.setText("FName", query.asText("FName"));
            table.setDateTime("FDate", query.asDateTime("FDate"));
            table.setDateTime("FTime", query.asDateTime("FTime"));
            table.post();
        }
        table.close();
        query.close();
        query.clearLines();
        query.addLines(Statements::deleteRestoredArchiveRows(literal, clock, settings));
        query.execute();
        query.clearLines();
        query.addLines(Statements::scheduleDates(literal));
        query.open();
        for (; !query.eof(); query.next())
            dates.push_back(query.asDateTime("FDate"));
        query.close();
        query.clearLines();
        // Rows come in the order scheduleRowsOfDate returns them; a row equal to one already kept
        // by time and cut name is dropped.
        for (double date : dates) {
            query.addLines(Statements::scheduleRowsOfDate(literal, date, settings));
            query.open();
            std::vector<AdAssignment> kept;
            for (; !query.eof(); query.next()) {
                // The name is cut to 64 characters before the comparison, so names differing only
                // beyond that are duplicates.
                AdAssignment r{query.asInteger("FNumber"),          query.asInteger("FOrder"),
                               query.asInteger("FYearOrder"),       query.asInteger("FDayOfWeek"),
                               query.asDateTime("FDate"),           query.asDateTime("FTime"),
                               leftChars(query.asText("FName"), 64)};
                bool duplicate = false;
                for (const AdAssignment& e : kept)
                    duplicate = duplicate || (e.FTime == r.FTime && e.FName == r.FName);
                if (!duplicate)
                    kept.push_back(r);
            }
            query.close();
            query.clearLines();
            // Numbering relies on kept rows of a slot being consecutive. On a new slot the row
            // gets 1 and the counter moves to 2, so a slot of three rows is numbered 1, 2, 3.
            if (!kept.empty()) {
                double slot = kept.front().FTime;
                int counter = 1;
                for (AdAssignment& e : kept) {
                    if (e.FTime == slot) {
                        e.FNumber = counter++;
                    } else {
                        slot = e.FTime;
                        e.FNumber = 1;
                        counter = 2;
                    }
                }
            }
            // Every row of the date is deleted, and only the kept rows go back in.
            query.addLines(Statements::deleteScheduleRowsOfDate(literal, date, settings));
            query.execute();
            query.clearLines();
            table.open();
            for (const AdAssignment& e : kept) {
                table.append();
                table.setInteger("FNumber", e.FNumber);
                table.setInteger("FOrder", e.FOrder);
                table.setInteger("FDayOfWeek", e.FDayOfWeek);
                table.setInteger("FYearOrder", e.FYearOrder);
                table.setDateTime("FDate", e.FDate);
                table.setDateTime("FTime", e.FTime);
                table.setText("FName", e.FName);
                table.post();
            }
            table.close();
        }
        // A single commit at the end keeps the reference a single transaction, as the run's own
        // work is.
        transaction.commit();
    }
    const QString seven = QStringLiteral("SELECT FDate, FTime, FNumber, FName, FOrder, FYearOrder, FDayOfWeek "
                                         "FROM %1 ORDER BY FDate, FTime, FNumber");
    const QStringList ours = querySql(schedule(), seven.arg("AdvBlock"));
    EXPECT_EQ(ours, querySql(literal + ScheduleFile, seven.arg("AdvBlock")));
    // Both approaches must leave the same archive rows.
    EXPECT_EQ(querySql(archive(), "SELECT * FROM AdvStore"), querySql(literal + ArchiveFile, "SELECT * FROM AdvStore"));
    // Both counts must be positive, or the comparison would not exercise removal and renumbering.
    EXPECT_GT(summary.duplicatesRemoved, 0);
    EXPECT_GT(summary.renumbered, 0);
    // The expected size assumes 750 of the demo's archive rows are restorable, added to the 3000
    // schedule rows, less the duplicates removed.
    EXPECT_EQ(static_cast<qint64>(ours.size()), 3000 + 750 - summary.duplicatesRemoved);
}

// The names come from each case's name field. InMemory keeps the default limits; the other two use
// small limits with change-heavy data.
INSTANTIATE_TEST_SUITE_P(Run, LiteralEquivalence,
                         ::testing::Values(LiteralCase{"InMemory", {}, false},
                                           LiteralCase{"ChangeHeavyInGroups", {40, 100, 40}, true},
                                           LiteralCase{"OneDayPerGroup", {1, 500, 4000}, true}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
