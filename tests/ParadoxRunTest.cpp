// Runs over Paradox tables: keyed and unkeyed, names kept as their bytes, the same result as on
// SQLite tables, and a failure at any step changing nothing.
#include "FaultyRunTables.h"
#include "ParadoxSupport.h"
#include "TestSupport.h"
#include "formats/Formats.h"
#include "formats/TableDump.h"
#include "platform/Platform.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "statements/Query.h"
#include "statements/Statements.h"
#include "statements/Table.h"
#include "store/FileIdentity.h"
#include "store/FolderLock.h"
#include "store/StoreError.h"
#include "store/paradox/ParadoxStore.h"
#include "store/paradox/ParadoxTable.h"
#include "store/paradox/SwapJournal.h"
#include "text/DateTimeValue.h"
#include "text/TextRules.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

using namespace advrestore;
using namespace advrestore::test;
using namespace advrestore::test::paradox;

namespace {

// Tables of the Windows Cyrillic driver (ancyrr, sort order 0x8F, code page 1251) keyed on a name,
// through a run: the schedule comes out in the driver's own order (digits and signs, Latin, then
// Cyrillic with Ё after Е, lower case before upper case of one letter, a shorter name first, the
// brackets after every letter), and the header keeps the driver's byte.
TEST(ParadoxRun, KeyedByNameInTheCyrillicOrder)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    using Field = ParadoxTable::Field;
    const std::vector<Field> fields = {
        {"FName", 'A', 64, 0, 0},     {"FDayOfWeek", 'I', 0, 0, 0}, {"FNumber", 'I', 0, 0, 0}, {"FOrder", 'I', 0, 0, 0},
        {"FYearOrder", 'I', 0, 0, 0}, {"FDate", 'D', 0, 0, 0},      {"FTime", 'T', 0, 0, 0},
    };
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const auto fill = [&](const QString& file, const QStringList& names, QDate date) {
        ParadoxTable::create(folder + file, fields, 1251, 4, 1);
        auto store = openTableStore();
        const Fields& info = store->fields(folder + file);
        store->begin();
        int time = 0;
        for (const QString& name : names)
            store->insert(folder + file,
                          {{*findField(info, "FName"), name},
                           {*findField(info, "FNumber"), qint64{1}},
                           {*findField(info, "FDate"), encodeDate(date)},
                           {*findField(info, "FTime"), encodeDateTime(QDate(1899, 12, 30), ++time * 60000)}});
        store->commit();
    };
    fill(ScheduleFile, {"Жук", "apple", "Ёлка", "Я", "[x]", "Абв"}, QDate(2026, 12, 13));
    fill(ArchiveFile, {"яблоко", "ёж", "1 марта", "Zebra", "жаба", "абв", "Mango", "Ель"}, QDate(2026, 12, 14));
    EXPECT_EQ(static_cast<quint8>(readFile(folder + ScheduleFile)[0x29]), 0x8F);

    RecordingObserver observer;
    Restoration restoration(clock, settingsOf("ru_RU"), observer);
    ASSERT_EQ(restoration.run(folder), Restoration::Outcome::Completed);
    QStringList names;
    for (const QString& line : dumpOf(folder + ScheduleFile).split("\r\n", Qt::SkipEmptyParts).mid(2))
        names << line.section(u',', 0, 0).remove(u'"');
    EXPECT_EQ(names, QStringList({"1 марта", "apple", "Mango", "Zebra", "абв", "Абв", "Ель", "ёж", "Ёлка", "жаба",
                                  "Жук", "Я", "яблоко", "[x]"}));
}

// A name moved by a run keeps its bytes: the control bytes 0x1A and 0x1C of the DOS code pages,
// 0xAA of code page 852 (¬), and bytes that code pages 1251 and 1252 leave undefined, whichever
// code page the two tables have.
TEST(ParadoxRun, NamesKeepTheirBytes)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    using Field = ParadoxTable::Field;
    const std::vector<Field> fields = {
        {"FNumber", 'I', 0, 0, 0},    {"FName", 'A', 64, 0, 0},     {"FDate", 'D', 0, 0, 0},
        {"FTime", 'T', 0, 0, 0},      {"FDayOfWeek", 'I', 0, 0, 0}, {"FOrder", 'I', 0, 0, 0},
        {"FYearOrder", 'I', 0, 0, 0}, {"FDuration", 'I', 0, 0, 0},  {"FClient", 'A', 40, 0, 0},
    };
    for (const auto& [codePage, name] :
         {std::pair{437, QByteArray("Ad\x1A\x1C\x7F")}, std::pair{850, QByteArray("Ad\x1A\x1C")},
          std::pair{852, QByteArray("Spot\x1A\x1C\xAA-\x7F")}, std::pair{866, QByteArray("\x1A\x1C\xAA")},
          // Bytes the code page leaves undefined, beside its own letters.
          std::pair{1251, QByteArray("\xD0\xEE\xEB\xE8\xEA\x98")},
          std::pair{1252, QByteArray("Ad\x81\x8D\x8F\x90\x9D\xE9")}}) {
        SCOPED_TRACE(codePage);
        QTemporaryDir dir;
        const QString folder = dir.path() + u'/';
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            ParadoxTable::create(folder + file, fields, codePage);
            ParadoxTable table = ParadoxTable::load(folder + file);
            const qint64 row = table.appendRow();
            table.setValue(row, 0, qint64{1});
            // The value as the table reads these bytes.
            QByteArray record(table.description().recordSize(), '\0');
            std::memcpy(record.data() + table.paradoxFields()[1].offset, name.constData(),
                        static_cast<std::size_t>(name.size()));
            table.setValue(row, 1, table.codec().value(record.constData(), 1, row));
            table.setValue(row, 2, encodeDate(file == ArchiveFile ? QDate(2026, 12, 14) : QDate(2026, 12, 13)));
            table.setValue(row, 3, encodeDateTime(QDate(1899, 12, 30), 36000000));
            EXPECT_FALSE(table.save(folder + "new.db", QString()));
            QFile::remove(folder + file);
            QFile::rename(folder + "new.db", folder + file);
            ASSERT_TRUE(readFile(folder + file).contains(name));
        }
        RecordingObserver observer;
        Restoration restoration(clock, settingsOf("ru_RU"), observer);
        ASSERT_EQ(restoration.run(folder), Restoration::Outcome::Completed);
        EXPECT_EQ(restoration.summary().restored, 1);
        const QByteArray schedule = readFile(folder + ScheduleFile);
        EXPECT_EQ(schedule.count(name), 2);
    }
}

// Schedule and archive keyed on a plain integer. Archive rows whose key the schedule has already
// stop the run with a key violation that names the table and the key, and all four files stay as
// they were; with keys of their own the rows come over and the schedule stays in key order.
TEST(ParadoxRun, KeyedTables)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    using Field = ParadoxTable::Field;
    const std::vector<Field> fields = {
        {"FKey", 'I', 0, 0, 0},       {"FDayOfWeek", 'I', 0, 0, 0}, {"FNumber", 'I', 0, 0, 0}, {"FOrder", 'I', 0, 0, 0},
        {"FYearOrder", 'I', 0, 0, 0}, {"FName", 'A', 64, 0, 0},     {"FDate", 'D', 0, 0, 0},   {"FTime", 'T', 0, 0, 0},
        {"FDuration", 'I', 0, 0, 0},  {"FClient", 'A', 40, 0, 0},
    };
    for (const bool clash : {true, false}) {
        SCOPED_TRACE(clash ? "keys clash" : "keys of their own");
        QTemporaryDir dir;
        const QString folder = dir.path() + u'/';
        const auto fill = [&](const QString& file, const std::vector<int>& keys, QDate date) {
            ParadoxTable::create(folder + file, fields, 1251, 4, 1);
            auto store = openTableStore();
            const Fields& info = store->fields(folder + file);
            store->begin();
            int number = 0;
            for (const int key : keys) {
                store->insert(folder + file,
                              {{*findField(info, "FKey"), qint64{key}},
                               {*findField(info, "FNumber"), qint64{++number}},
                               {*findField(info, "FName"), QStringLiteral("Ролик %1").arg(key)},
                               {*findField(info, "FDate"), encodeDate(date)},
                               {*findField(info, "FTime"), encodeDateTime(QDate(1899, 12, 30), 36000000)}});
            }
            store->commit();
        };
        fill(ScheduleFile, {5, 1, 3}, QDate(2026, 12, 13));
        fill(ArchiveFile, {clash ? 3 : 4, 2}, QDate(2026, 12, 14));
        QStringList names = QDir(folder).entryList(QDir::Files);
        names.removeAll(FolderLock::FileName);
        ASSERT_EQ(names.size(), 4) << names.join(u' ').toStdString();
        std::vector<QByteArray> before;
        for (const QString& name : names)
            before.push_back(readFile(folder + name));

        RecordingObserver observer;
        Restoration restoration(clock, settingsOf("ru_RU"), observer);
        if (clash) {
            {
                const StoreError error = storeErrorOf([&] { restoration.run(folder); }, "a duplicate key was written");
                const QString text = error.message();
                EXPECT_TRUE(text.startsWith(QDir::toNativeSeparators(folder + ScheduleFile))) << text.toStdString();
                EXPECT_TRUE(text.contains("key violation")) << text.toStdString();
                EXPECT_EQ(error.kind(), StoreError::Kind::KeyViolation);
                EXPECT_EQ(error.kind(), StoreError::Kind::KeyViolation);
                EXPECT_TRUE(text.contains("FKey = 3")) << text.toStdString();
            }
            for (std::size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(readFile(folder + names[static_cast<int>(i)]), before[i])
                    << names[static_cast<int>(i)].toStdString();
        } else {
            ASSERT_EQ(restoration.run(folder), Restoration::Outcome::Completed);
            EXPECT_EQ(restoration.summary().restored, 2);
            QStringList keys;
            for (const QString& line : dumpOf(folder + ScheduleFile).split("\r\n", Qt::SkipEmptyParts).mid(2))
                keys << line.section(u',', 0, 0);
            EXPECT_EQ(keys, QStringList({"1", "2", "3", "4", "5"}));
            EXPECT_EQ(dumpOf(folder + ArchiveFile).split("\r\n", Qt::SkipEmptyParts).size(), 2);
        }
    }
}

class ParadoxRunShapes : public ::testing::TestWithParam<std::pair<Restoration::Limits, bool>>
{
};

// The same demo as SQLite and as Paradox tables gives the same tables after a run, with the rows
// and changes in memory or spread over temporary files, few changes or many.
TEST_P(ParadoxRunShapes, SameResultAsTheSqliteTables)
{
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    DemoOptions options;
    options.archiveRows = 3000;
    options.scheduleRows = 3000;
    if (GetParam().second) {
        options.duplicatePercent = 15;
        options.misnumberedPercent = 40;
        options.scattered = true;
    }
    writeDemo(dir.filePath("sqlite"), options, clock.now().date());
    options.paradox = true;
    writeDemo(dir.filePath("paradox"), options, clock.now().date());
    RecordingObserver observer;
    RunSummary summaries[2];
    QStringList tables[2];
    int i = 0;
    for (const char* format : {"sqlite", "paradox"}) {
        Restoration restoration(clock, settingsOf("ru_RU"), observer, GetParam().first);
        ASSERT_EQ(restoration.run(dir.filePath(format)), Restoration::Outcome::Completed);
        summaries[i] = restoration.summary();
        auto store = openTableStore();
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            const QString path = dir.filePath(format) + u'/' + file;
            auto cursor = store->select(Selection{path,
                                                  {},
                                                  std::nullopt,
                                                  {"FDate", "FTime", "FNumber"},
                                                  {"FId", "FDayOfWeek", "FNumber", "FOrder", "FYearOrder", "FName",
                                                   "FDate", "FTime", "FDuration", "FClient"}});
            while (cursor->next()) {
                QStringList values;
                for (int f = 0; f < 10; ++f) {
                    // Paradox has no empty text: the empty name is blank there. Its demo keeps names in
                    // an A64 field, so the archive rows a run leaves alone hold them cut already.
                    Value value = cursor->value(f);
                    if (const auto* text = std::get_if<QString>(&value))
                        value = text->isEmpty() ? Value() : Value(leftChars(*text, 64));
                    values << describe(value);
                }
                tables[i] << values.join(u'|');
            }
        }
        ++i;
    }
    for (const QString& file : {ScheduleFile, ArchiveFile}) {
        const QByteArray header = readFile(dir.filePath("paradox") + u'/' + file).left(0x40);
        EXPECT_EQ(header.mid(0x3A, 2), header.mid(0x0C, 2)) << file.toStdString();
    }
    EXPECT_EQ(summaries[0].duplicatesRemoved, summaries[1].duplicatesRemoved);
    EXPECT_EQ(summaries[0].renumbered, summaries[1].renumbered);
    EXPECT_EQ(summaries[1].restored, 750);
    ASSERT_EQ(tables[0].size(), tables[1].size());
    for (int row = 0; row < tables[0].size(); ++row)
        ASSERT_EQ(tables[0][row], tables[1][row]) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(Run, ParadoxRunShapes,
                         ::testing::Values(std::pair{Restoration::Limits{}, false},
                                           std::pair{Restoration::Limits{40, 100, 40}, false},
                                           std::pair{Restoration::Limits{40, 100, 4000}, true}));

// A failure at any store step of a run on Paradox tables leaves both files as they were.
TEST(ParadoxRun, FailureAtAnyStepChangesNothing)
{
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    const QString folder = paradoxDemo(dir, 120, clock);
    const QByteArray schedule = readFile(folder + "/AdvBlock.db");
    const QByteArray archive = readFile(folder + "/AdvStore.db");
    RecordingObserver observer;
    std::size_t steps = 0;
    {
        Restoration counting(clock, settingsOf("ru_RU"), observer);
        counting.setStoreHooks(stepHooks([&](const char*) { ++steps; }));
        ASSERT_EQ(counting.run(folder, true), Restoration::Outcome::Completed);
    }
    ASSERT_GT(steps, 20u);
    for (std::size_t failAt = 0; failAt < steps; ++failAt) {
        std::size_t seen = 0;
        Restoration failing(clock, settingsOf("ru_RU"), observer);
        failing.setStoreHooks(stepHooks([&](const char*) {
            if (seen++ == failAt)
                throw StoreError(QStringLiteral("injected"));
        }));
        EXPECT_THROW(failing.run(folder), StoreError) << failAt;
        EXPECT_EQ(readFile(folder + "/AdvBlock.db"), schedule) << failAt;
        EXPECT_EQ(readFile(folder + "/AdvStore.db"), archive) << failAt;
    }
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.removeAll(FolderLock::FileName);
    EXPECT_EQ(files, QStringList({"AdvBlock.db", "AdvStore.db"}));
}

} // namespace
