// The Paradox commit: the swap list, a commit stopped at any point completed or discarded by the
// next writer, other programs coming in during it, and planted files.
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
#include "store/StoreHooks.h"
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

// A writer that stopped on either side of its commit point: a reader leaves its files alone while
// the folder is locked; the next writer completes the commit or discards it, touching no file
// that the journal does not name.
TEST(ParadoxWriter, InterruptedCommitIsCompletedOrDiscardedByTheNextWriter)
{
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "not committed");
        QTemporaryDir dir;
        const QString folder = copySample(dir, "pcl");
        const QString path = QFileInfo(folder + "/PCL.DB").absoluteFilePath();
        const QString before = dumpOf(path);
        // Files of the operator that look like ours.
        const QStringList operatorFiles = {"PCL.DB.new", "PCL.DB.old", "PCL.x.new", "advrestore.swap.old",
                                           "PCL.DB.advrestore-1-0000abcd.tmp"};
        for (const QString& name : operatorFiles) {
            QFile file(folder + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(name.toUtf8());
        }

        ParadoxTable changed = ParadoxTable::load(path);
        changed.removeRow(0);
        const QString temp = SwapJournal::tempNameFor(path);
        // The writer stops for good here: its journal is never completed nor discarded.
        SwapJournal stopped(folder);
        SwapJournal::Entry entry{path, temp, FileIdentity::of(path), {}};
        stopped.prepare({entry});
        changed.save(temp, QString());
        entry.after = FileIdentity::of(temp);
        if (committed)
            stopped.commit({entry});
        const QString after = dumpOf(temp);
        ASSERT_NE(before, after);

        {
            // Another writer holds the folder: readers see the tables as they are.
            FolderLock writer;
            writer.acquire(folder, path);
            EXPECT_EQ(dumpOf(path), before);
            EXPECT_TRUE(QFile::exists(temp));
            EXPECT_TRUE(SwapJournal::pending(folder));
        }
        auto store = openTableStore();
        store->fields(path);
        EXPECT_EQ(dumpOf(path), committed ? after : before);
        EXPECT_FALSE(QFile::exists(temp));
        EXPECT_FALSE(SwapJournal::pending(folder));
        for (const QString& name : operatorFiles) {
            QFile file(folder + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(file.readAll(), name.toUtf8());
        }
    }
}

// A journal left committed by a run that was stopped between its two moves, after which the folder
// was changed by hand: the next writer completes nothing over files that are not the ones the
// journal names, says so, and leaves every file as it is until a person decides.
TEST(ParadoxWriter, StaleJournalCompletesNothingItDidNotWrite)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    struct Case
    {
        const char* name;
        std::function<void(const QString& folder, const QString& backup)> meddle;
    } cases[] = {
        // The operator puts back a copy of both tables taken before the run.
        {"backup restored",
         [](const QString& folder, const QString& backup) {
             for (const QString& file : {ScheduleFile, ArchiveFile}) {
                 QFile::remove(folder + file);
                 QFile::copy(backup + file, folder + file);
             }
         }},
        // Another program changes a name in the old archive, in place, size kept.
        {"old table changed in place",
         [](const QString& folder, const QString&) {
             QFile file(folder + ArchiveFile);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(file.size() - 40);
             file.write("Z");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = paradoxDemo(dir, 300, clock) + u'/';
        const QString backup = dir.filePath("backup") + u'/';
        QDir().mkpath(backup);
        for (const QString& file : {ScheduleFile, ArchiveFile})
            ASSERT_TRUE(QFile::copy(folder + file, backup + file));
        // The run stops for good between moving the new schedule and the new archive in place.
        {
            RecordingObserver observer;
            Restoration run(clock, settingsOf("ru_RU"), observer);
            run.setStoreHooks(stepHooks([&](const char* step) {
                if (std::string(step) != "swap")
                    return;
                const QString journal = folder + SwapJournal::FileName;
                QFile::copy(journal, journal + ".kept");
                QStringList temps = QDir(folder).entryList({"*.advrestore-*.tmp"}, QDir::Files);
                for (const QString& temp : temps)
                    QFile::copy(folder + temp, folder + temp + ".kept");
                throw StoreError(QStringLiteral("stopped"));
            }));
            EXPECT_THROW(run.run(folder), StoreError);
        }
        // What a stop right after the commit point and the first move leaves: rebuilt from the
        // copies kept at the swap, with a journal committed as the run would have committed it.
        std::vector<SwapJournal::Entry> entries;
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            const QStringList kept = QDir(folder).entryList({file + ".advrestore-*.tmp.kept"}, QDir::Files);
            ASSERT_EQ(kept.size(), 1);
            const QString temp = folder + kept[0].chopped(5);
            ASSERT_TRUE(QFile::rename(folder + kept[0], temp));
            entries.push_back({QFileInfo(folder + file).canonicalFilePath(), temp, FileIdentity::of(folder + file),
                               FileIdentity::of(temp)});
        }
        QFile::remove(folder + QString::fromLatin1(SwapJournal::FileName) + ".kept");
        {
            SwapJournal stopped(folder);
            stopped.prepare(entries);
            stopped.commit(entries);
        }
        ASSERT_TRUE(QFile::remove(entries[0].target));
        ASSERT_TRUE(QFile::rename(entries[0].temp, entries[0].target));
        c.meddle(folder, backup);

        QStringList files = QDir(folder).entryList(QDir::Files);
        std::vector<QByteArray> contents;
        for (const QString& name : files)
            contents.push_back(readFile(folder + name));
        RecordingObserver observer;
        Restoration next(clock, settingsOf("ru_RU"), observer);
        {
            const StoreError error = storeErrorOf([&] { next.run(folder); }, "a stale journal was completed");
            EXPECT_EQ(error.kind(), StoreError::Kind::Damaged);
            EXPECT_TRUE(error.message().contains("holds a change that a run left unfinished"))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(native(entries[1].temp))) << error.message().toStdString();
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), files);
        for (int i = 0; i < files.size(); ++i)
            EXPECT_EQ(readFile(folder + files[i]), contents[static_cast<std::size_t>(i)]) << files[i].toStdString();
    }
}

// Another program's change to a table made while the run writes its new files, even one that keeps
// the file's size and time, stops the run: the change stays, nothing of the run is written. It is
// found by the old file's content when it comes before the check, and by the file's stamp when it
// comes between the check and the moves, after the commit point is recorded (which is then
// withdrawn). Tables with and without a key take the same commit. On Windows the run holds its
// tables against other writers, so there the change cannot be made and the run completes.
TEST(ParadoxRun, ChangeDuringTheCommitIsKept)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    for (const bool atLastLook : {false, true})
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            for (const bool keyed : {false, true}) {
                SCOPED_TRACE((file + (keyed ? " keyed" : " without a key") +
                              (atLastLook ? ", after the check" : ", before the check"))
                                 .toStdString());
                QTemporaryDir dir;
                QString folder = paradoxDemo(dir, 300, clock) + u'/';
                if (keyed) {
                    // The same rows in tables keyed on their identity.
                    const QString keyedFolder = dir.filePath("keyed") + u'/';
                    QDir().mkpath(keyedFolder);
                    for (const QString& name : {ScheduleFile, ArchiveFile}) {
                        const ParadoxTable plain = ParadoxTable::load(folder + name);
                        std::vector<ParadoxTable::Field> fields = plain.paradoxFields();
                        fields[0].type = 'I';
                        ParadoxTable::create(keyedFolder + name, fields, 1251, 4, 1);
                        auto store = openTableStore();
                        store->fields(keyedFolder + name);
                        store->begin();
                        const qint64 firstKey = name == ArchiveFile ? 1000000 : 1;
                        for (qint64 row = 0; row < plain.rowSlots(); ++row) {
                            RowValues values;
                            for (int f = 0; f < static_cast<int>(fields.size()); ++f)
                                values.push_back({f, f == 0 ? Value(firstKey + row) : plain.value(row, f)});
                            store->insert(keyedFolder + name, values);
                        }
                        store->commit();
                    }
                    folder = keyedFolder;
                }
                const QString path = folder + file;
                QByteArray edited;
                bool keptOut = false;
                RecordingObserver observer;
                Restoration run(clock, settingsOf("ru_RU"), observer);
                const auto edit = [&] {
                    const QDateTime modified = QFileInfo(path).lastModified();
                    QFile table(path);
                    if (!table.open(QIODevice::ReadWrite)) {
                        keptOut = true;
                        return;
                    }
                    edited = table.readAll();
                    // One letter of the last record's text, size and modification time kept.
                    edited[edited.size() - 100] = edited[edited.size() - 100] == 'Q' ? 'R' : 'Q';
                    table.seek(0);
                    table.write(edited);
                    table.setFileTime(modified, QFileDevice::FileModificationTime);
                    table.close();
                };
                StoreHooks hooks;
                (atLastLook ? hooks.afterCommitRecord : hooks.beforeSwap) = edit;
                run.setStoreHooks(std::move(hooks));
                QStringList files = QDir(folder).entryList(QDir::Files);
                std::map<QString, QByteArray> before;
                for (const QString& name : files)
                    before[name] = readFile(folder + name);
#ifdef Q_OS_WIN
                EXPECT_EQ(run.run(folder), Restoration::Outcome::Completed);
                EXPECT_TRUE(keptOut);
                EXPECT_TRUE(edited.isEmpty());
                continue;
#endif
                EXPECT_FALSE(keptOut);
                {
                    const StoreError error = storeErrorOf([&] { run.run(folder); }, "the change was overwritten");
                    EXPECT_EQ(error.kind(), StoreError::Kind::ChangedElsewhere);
                    EXPECT_TRUE(error.message().startsWith(native(path) + " was changed by another program"))
                        << error.message().toStdString();
                }
                ASSERT_FALSE(edited.isEmpty());
                before[file] = edited;
                EXPECT_EQ(QDir(folder).entryList(QDir::Files), files);
                for (const QString& name : files)
                    EXPECT_EQ(readFile(folder + name), before[name]) << name.toStdString();
                EXPECT_FALSE(SwapJournal::pending(folder));
            }
        }
}

// A program of the database engine that comes to the tables while the run works holds its lock
// files by the time the run would swap the tables: the run stops there, changing nothing.
TEST(ParadoxRun, EngineComingInDuringTheRunStopsTheSwap)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    for (const QString& lockFile : {QStringLiteral("PDOXUSRS.LCK"), QStringLiteral("AdvBlock.LCK")}) {
        SCOPED_TRACE(lockFile.toStdString());
        QTemporaryDir dir;
        const QString folder = paradoxDemo(dir, 200, clock) + u'/';
        const QByteArray schedule = readFile(folder + ScheduleFile);
        const QByteArray archive = readFile(folder + ArchiveFile);
        QFile engineLock(folder + lockFile);
        StoreHooks hooks;
        hooks.beforeSwap = [&] { ASSERT_TRUE(engineLock.open(QIODevice::WriteOnly)); };
        RecordingObserver observer;
        Restoration run(clock, settingsOf("ru_RU"), observer);
        run.setStoreHooks(std::move(hooks));
        const StoreError error = storeErrorOf([&] { run.run(folder); }, "the tables were swapped under the engine");
        EXPECT_EQ(error.kind(), StoreError::Kind::InUse);
        EXPECT_TRUE(error.message().contains(lockFile)) << error.message().toStdString();
        EXPECT_EQ(readFile(folder + ScheduleFile), schedule);
        EXPECT_EQ(readFile(folder + ArchiveFile), archive);
        EXPECT_FALSE(SwapJournal::pending(folder));
    }
}

// A change that completed but whose swap list could not be removed is finished: the next opening
// removes the list, whatever other programs wrote to the tables since, and refuses nothing.
TEST(ParadoxWriter, SwapListLeftByAFinishedChange)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "pcl");
    const QString path = QFileInfo(folder + "/PCL.DB").absoluteFilePath();
    const QString journalPath = folder + "/" + SwapJournal::FileName;
    QByteArray journalBytes;
    {
        SwapJournal journal(folder);
        std::vector<SwapJournal::Entry> entries{{path, SwapJournal::tempNameFor(path), FileIdentity::of(path), {}}};
        journal.prepare(entries);
        QByteArray table = readFile(path);
        table[table.size() - 1] = table[table.size() - 1] == 'x' ? 'y' : 'x';
        writeFile(entries[0].temp, table);
        entries[0].after = FileIdentity::of(entries[0].temp);
        journal.commit(entries);
        journalBytes = readFile(journalPath);
        EXPECT_TRUE(journal.complete().isEmpty());
    }
    // As a list whose removal failed leaves it; then another program edits the new table.
    writeFile(journalPath, journalBytes);
    QByteArray edited = readFile(path);
    edited[edited.size() - 2] = edited[edited.size() - 2] == 'x' ? 'y' : 'x';
    writeFile(path, edited);
    SwapJournal::recover(folder);
    EXPECT_FALSE(SwapJournal::pending(folder));
    EXPECT_EQ(readFile(path), edited);
}

// Links that another user of the folder plants under the names of the files a commit creates (the
// new tables, the swap list) are never written through: the commit refuses, and the file the link
// points at keeps its bytes.
TEST(ParadoxWriter, PlantedLinksAreNeverWrittenThrough)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "links that any user of a folder may plant are POSIX";
#else
    QTemporaryDir dir;
    const QString folder = copySample(dir, "pcl");
    const QString path = QFileInfo(folder + "/PCL.DB").absoluteFilePath();
    const QString victim = dir.filePath("root-only");
    writeFile(victim, "a file of another user");
    const ParadoxTable table = ParadoxTable::load(path);
    {
        SCOPED_TRACE("a new table's temporary file");
        const QString temp = SwapJournal::tempNameFor(path);
        ASSERT_TRUE(QFile::link(victim, temp));
        EXPECT_THROW(table.save(temp, QString(), true), StoreError);
        QFile::remove(temp);
    }
    {
        SCOPED_TRACE("the swap list");
        const QString journalPath = folder + "/" + SwapJournal::FileName;
        ASSERT_TRUE(QFile::link(victim, journalPath));
        SwapJournal journal(folder);
        EXPECT_THROW(journal.prepare({{path, SwapJournal::tempNameFor(path), FileIdentity::of(path), {}}}), StoreError);
        QFile::remove(journalPath);
    }
    EXPECT_EQ(readFile(victim), QByteArray("a file of another user"));
#endif
}

// A journal torn while it was written counts as never written; one that is not ours is refused.
TEST(ParadoxWriter, DamagedJournal)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "pcl");
    const QString path = QFileInfo(folder + "/PCL.DB").absoluteFilePath();
    const QString temp = SwapJournal::tempNameFor(path);
    {
        SwapJournal stopped(folder);
        SwapJournal::Entry entry{path, temp, FileIdentity::of(path), {}};
        stopped.prepare({entry});
        ParadoxTable::load(path).save(temp, QString());
        entry.after = FileIdentity::of(temp);
        stopped.commit({entry});
    }
    QFile journal(QDir(folder).filePath(SwapJournal::FileName));
    ASSERT_TRUE(journal.open(QIODevice::ReadWrite));
    const QByteArray whole = journal.readAll();
    // Cut inside the commit record: the commit never happened, the temporary file goes.
    journal.resize(whole.size() - 5);
    journal.close();
    openTableStore()->fields(path);
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_FALSE(SwapJournal::pending(folder));

    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write("PCL.DB\nPCL.DB.new\n");
    journal.close();
    {
        const StoreError error = storeErrorOf([&] { openTableStore()->fields(path); }, "a foreign journal was taken");
        EXPECT_EQ(error.message(), QDir::toNativeSeparators(journal.fileName()) +
                                       " is not a swap list of this program; move it out of the folder");
    }
}

// A cursor reads on after a write outside a transaction has committed and reloaded the table.
TEST(ParadoxStoreCursor, OutlivesACommitOutsideATransaction)
{
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    const QString folder = paradoxDemo(dir, 300, clock) + u'/';
    auto store = openTableStore();
    Query query(*store, settingsOf("ru_RU"));
    query.addLines(Statements::restorableArchiveRows(folder, clock, settingsOf("ru_RU")));
    query.open();
    const qint64 count = query.recordCount();
    ASSERT_GT(count, 2);
    const QString first = query.asText("FName");
    Table table(*store);
    table.setTableName(folder + ScheduleFile);
    table.open();
    table.insert();
    table.setText("FName", first);
    table.post();
    qint64 read = 1;
    for (query.next(); !query.eof(); query.next()) {
        EXPECT_FALSE(query.asText("FName").isEmpty());
        ++read;
    }
    EXPECT_EQ(read, count);
}

} // namespace
