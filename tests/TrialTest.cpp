// Trials of what a run and an undo must never do, whatever moment another program or a kill meets
// them: lose a row while the program says it is done, or leave a table between before and after.
// Real processes of the terminal program, real files. Each trial is placed by what the program is
// doing (its progress lines, its files appearing), not by the clock, so a loaded machine tries the
// same moments; ADVRESTORE_RACE_TRIALS asks for more trials, ADVRESTORE_RACE_ROWS for larger tables.
// Outcomes a platform cannot prevent (a program that holds a table open across the swap and writes
// into the replaced file) are counted apart from losses.
#include "LiveFolder.h"
#include "cli/Command.h"
#include "restore/DemoWriter.h"
#include "statements/TableStore.h"
#include "store/paradox/SwapJournal.h"
#include "store/sqlite/Sqlite.h"

#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace advrestore;
using namespace advrestore::test;

namespace {

// The demo a run is killed in: a quarter of the race's rows in each table; keyed, a schedule keyed
// on FId with two secondary indexes, kept in step through the run and undo.
DemoOptions killedDemo(bool paradox, bool keyed)
{
    DemoOptions options;
    options.archiveRows = raceRows() / 4;
    options.scheduleRows = raceRows() / 4;
    options.paradox = paradox;
    options.keyed = keyed;
    if (keyed)
        options.indexes = {{{"FDate"}, false, false, {}}, {{"FDate", "FTime"}, false, false, "FDate_FTime"}};
    return options;
}

#ifdef Q_OS_LINUX
// The events of the files in a folder, as the system reports them: a trial sleeps until the one it
// waits for.
class FolderWatch
{
public:
    FolderWatch(const QString& folder, uint32_t mask) : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask), 0);
    }
    ~FolderWatch() { ::close(m_fd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Waits until `wanted(name, mask)` holds for an event, or `stop()` does between events, or the
    // time runs out; true for the event.
    template <typename Wanted, typename Stop> bool waitFor(Wanted&& wanted, Stop&& stop, int msecs = 60000)
    {
        QElapsedTimer waited;
        waited.start();
        alignas(inotify_event) char buffer[16384];
        while (waited.elapsed() < msecs && !stop()) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (wanted(QFile::decodeName(event->len ? event->name : ""), event->mask))
                    return true;
            }
        }
        return false;
    }

private:
    int m_fd;
};

constexpr uint32_t ChangeEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE;

bool isTemporary(const QString& name)
{
    return name.contains(QStringLiteral(".advrestore-")) && name.endsWith(QStringLiteral(".tmp"));
}
#endif

// Whether a process has ended; a test without an event loop learns it only by asking.
bool ended(QProcess& process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(0);
}

// Runs the program and kills it once it has printed `lines` progress lines (or has ended); gives
// whether the kill met it still running.
bool killedAfterLines(const QStringList& arguments, qsizetype lines)
{
    QProcess run;
    run.start(Program, arguments);
    EXPECT_TRUE(run.waitForStarted());
    qsizetype read = 0;
    while (read < lines) {
        if (!run.canReadLine() && !run.waitForReadyRead(1000) && ended(run))
            break;
        while (run.canReadLine() && read < lines)
            read += run.readLine().endsWith('\n') ? 1 : 0;
    }
    run.kill();
    run.waitForFinished();
    return run.exitStatus() == QProcess::CrashExit;
}

#ifdef Q_OS_LINUX
// Starts a run on `folder` and comes back once the system reports the change to the folder, among
// `events`, that `reached` waits for, or once the run has ended.
void startRunUntil(QProcess& run, const QString& folder, uint32_t events,
                   const std::function<bool(const QString& name, uint32_t event)>& reached)
{
    FolderWatch watch(folder, events);
    run.start(Program, {"run", folder});
    ASSERT_TRUE(run.waitForStarted());
    watch.waitFor(reached, [&] { return ended(run); });
}
#endif

// What became of an edit another program made in place during a run.
enum class EditFate {
    Refused,        // the run stopped, the edit stays
    AfterTheSwap,   // the editor opened the run's new table: the edit is in it
    IntoTheOldFile, // written into a table the run had already replaced (a platform cannot prevent it)
    KeptOut,        // the table could not be opened for writing (Windows holds it against writers)
    Lost,           // written into the table, and the run completed without it
};

struct EditCounts
{
    std::map<EditFate, int> fates;
    void print(const char* trial, int trials) const
    {
        const auto count = [this](EditFate fate) { return fates.count(fate) ? fates.at(fate) : 0; };
        std::cout << "[ trial ] " << trial << ": " << trials << " trials, " << count(EditFate::Refused)
                  << " refused with the edit kept, " << count(EditFate::AfterTheSwap) << " in the new table, "
                  << count(EditFate::IntoTheOldFile) << " into the replaced file, " << count(EditFate::KeptOut)
                  << " kept from editing, " << count(EditFate::Lost) << " lost\n";
    }
};

// One write of one byte near the end of a table, keeping its size and modification time, as an
// editor that changes one letter does. Tells which file the write went into.
struct InPlaceEdit
{
    qint64 offset = -1;
    char written = 0;
    bool opened = false;
    bool intoTheTable = false; // the file written was the table's both before and after the write

    // `at`: the byte's place, from the start of the file when not negative, else from its end.
    explicit InPlaceEdit(const QString& table, qint64 at = -100)
    {
#ifdef Q_OS_LINUX
        const QByteArray path = QFile::encodeName(table);
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        opened = true;
        struct stat held
        {
        }, before{}, after{};
        ::fstat(fd, &held);
        offset = at >= 0 ? at : held.st_size + at;
        char byte = 0;
        EXPECT_EQ(::pread(fd, &byte, 1, offset), 1);
        written = byte == 'Q' ? 'R' : 'Q';
        const bool beforeSame = ::stat(path.constData(), &before) == 0 && before.st_ino == held.st_ino;
        EXPECT_EQ(::pwrite(fd, &written, 1, offset), 1);
        const bool afterSame = ::stat(path.constData(), &after) == 0 && after.st_ino == held.st_ino;
        const timespec times[2] = {held.st_atim, held.st_mtim};
        ::futimens(fd, times);
        ::close(fd);
        intoTheTable = beforeSame && afterSame;
#else
        QFile file(table);
        const QDateTime modified = QFileInfo(table).lastModified();
        if (!file.open(QIODevice::ReadWrite))
            return;
        opened = true;
        offset = at >= 0 ? at : file.size() + at;
        file.seek(offset);
        char byte = 0;
        file.getChar(&byte);
        written = byte == 'Q' ? 'R' : 'Q';
        file.seek(offset);
        file.putChar(written);
        file.setFileTime(modified, QFileDevice::FileModificationTime);
        intoTheTable = true; // nothing replaces an open file here
#endif
    }

    bool inTable(const QString& table) const
    {
        QFile file(table);
        char byte = 0;
        return file.open(QIODevice::ReadOnly) && file.seek(offset) && file.getChar(&byte) && byte == written;
    }
};

EditFate fateOf(const InPlaceEdit& edit, const Finished& run, const QString& table)
{
    if (!edit.opened)
        return EditFate::KeptOut;
    if (run.code == Busy && run.err.contains("was changed by another program during the run")) {
        EXPECT_TRUE(edit.inTable(table)) << "the run stopped, but the edit is gone";
        return EditFate::Refused;
    }
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    if (edit.inTable(table))
        return EditFate::AfterTheSwap;
    return edit.intoTheTable ? EditFate::Lost : EditFate::IntoTheOldFile;
}

// A dump or a second run started at any moment of a run: the dump shows the tables before or after
// the run, the second run waits for the first or says the tables are in use, and the tables end as
// the run leaves them, never as a mix of old and new.
TEST_F(LiveFolder, RunRacingADumpOrASecondRunLosesNoRow)
{
    setUpTables(raceRows());
    const int trials = raceTrials();
    struct Race
    {
        const char* name;
        QStringList second;
    };
    const QString folder = dir.filePath("db");
    const Race races[] = {
        {"dump of the schedule", {"dump", folder + u'/' + ScheduleFile}},
        {"dump of the archive", {"dump", folder + u'/' + ArchiveFile}},
        {"second run", {"run", folder}},
    };
    for (const Race& race : races) {
        int mixed = 0;
        int secondWaitedOrRefused = 0;
        for (int trial = 0; trial < trials; ++trial) {
            // From a third of the run into its commit and past its end.
            const qint64 delay = runMsecs / 3 + runMsecs * trial * 3 / (4 * trials);
            SCOPED_TRACE(std::string(race.name) + " after " + std::to_string(delay) + " ms");
            copyOfPristine("db");
            QProcess first;
            first.start(Program, {"run", folder});
            ASSERT_TRUE(first.waitForStarted());
            QThread::msleep(static_cast<unsigned long>(delay));
            QProcess second;
            second.start(Program, race.second);
            const Finished a = finish(first);
            const Finished b = finish(second);
            ASSERT_EQ(a.status, QProcess::NormalExit);
            ASSERT_EQ(b.status, QProcess::NormalExit);
            if (race.second.front() == u"dump") {
                // Where a reader's open file cannot be replaced (Windows), the run may find the
                // table in use for longer than it waits, and then changes nothing.
                const bool refused = a.code == Busy && a.err.contains("is in use by another program");
                EXPECT_TRUE(a.code == 0 || refused) << a.err.toStdString();
                EXPECT_EQ(b.code, 0) << b.err.toStdString();
                const int table = race.second[1].endsWith(ScheduleFile) ? 0 : 1;
                const QByteArray shown = b.out.toUtf8();
                EXPECT_TRUE(shown == before[table] || shown == after[table]);
                if (refused) {
                    ++secondWaitedOrRefused;
                    EXPECT_EQ(tables(folder), before);
                    continue;
                }
            } else {
                // One of the two runs does the work; the other finds nothing left to do, or finds
                // the folder in use and changes nothing.
                EXPECT_TRUE(a.code == 0 || b.code == 0);
                for (const Finished* run : {&a, &b}) {
                    if (run->code != 0) {
                        ++secondWaitedOrRefused;
                        EXPECT_EQ(run->code, Busy);
                        EXPECT_TRUE(run->err.contains("is in use by another program")) << run->err.toStdString();
                    }
                }
            }
            const bool asAfter = tables(folder) == after;
            EXPECT_TRUE(asAfter);
            mixed += asAfter ? 0 : 1;
            EXPECT_FALSE(SwapJournal::pending(folder));
        }
        std::cout << "[ race ] run and " << race.name << ": " << trials << " trials, " << mixed
                  << " ended other than the completed run, " << secondWaitedOrRefused
                  << " refused as in use with the tables left as they were\n";
    }
}

// Another program edits a table in place, keeping its size and modification time, at the moment a
// run begins writing its new files: the run stops and the edit stays, or the edit is in the new
// table. No trial may end with the run done and an edit made into the table gone.
TEST_F(LiveFolder, EditDuringTheCommitIsKept)
{
    setUpTables(raceRows());
    const QString folder = dir.filePath("db");
    EditCounts counts;
    for (int trial = 0; trial < raceTrials(); ++trial) {
        copyOfPristine("db");
        const QString table = folder + u'/' + (trial % 2 ? ArchiveFile : ScheduleFile);
        // The commit has begun when the first new file appears beside the tables.
        QProcess run;
#ifdef Q_OS_LINUX
        startRunUntil(run, folder, IN_CREATE, [](const QString& name, uint32_t) { return isTemporary(name); });
#else
        run.start(Program, {"run", folder});
        ASSERT_TRUE(run.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (QDir(folder).entryList({"*.advrestore-*.tmp"}, QDir::Files).isEmpty() && waited.elapsed() < 60000 &&
               !ended(run))
            QThread::msleep(1);
#endif
        const InPlaceEdit edit(table);
        const Finished result = finish(run);
        ASSERT_EQ(result.status, QProcess::NormalExit);
        const EditFate fate = fateOf(edit, result, table);
        ++counts.fates[fate];
        EXPECT_NE(fate, EditFate::Lost) << "the run completed and the edit is gone";
#ifndef Q_OS_WIN
        EXPECT_NE(fate, EditFate::KeptOut) << "the table could not be opened for the edit";
#endif
        EXPECT_FALSE(SwapJournal::pending(folder));
    }
    counts.print("edit in place as the commit begins", raceTrials());
}

#ifdef Q_OS_LINUX
// The edit aimed where a check is weakest: while the run reads the old table for the last time
// before it puts the new one in place, into a part it has read already (woken by the system at
// that reading's first read, as a tool that attacks such a check would be), or just after that
// reading (woken as the run closes the table).
TEST_F(LiveFolder, EditDuringTheLastReadIsKept)
{
    setUpTables(raceRows());
    const QString folder = dir.filePath("db");
    for (const bool whileReading : {true, false}) {
        EditCounts counts;
        for (int trial = 0; trial < raceTrials(); ++trial) {
            copyOfPristine("db");
            const QString name = trial % 2 ? ArchiveFile : ScheduleFile;
            const QString table = folder + u'/' + name;
            // Once the table's new file is complete, the run's next reading of the table is its last.
            QProcess run;
            bool written = false;
            startRunUntil(run, folder, IN_CLOSE_WRITE | IN_ACCESS | IN_CLOSE_NOWRITE,
                          [&](const QString& file, uint32_t mask) {
                              if ((mask & IN_CLOSE_WRITE) && isTemporary(file) && file.startsWith(name))
                                  written = true;
                              return written && file == name && (mask & (whileReading ? IN_ACCESS : IN_CLOSE_NOWRITE));
                          });
            // Its first read takes the first megabyte: the edit goes there.
            const InPlaceEdit edit(table, whileReading ? 8192 : -100);
            const Finished result = finish(run);
            ASSERT_EQ(result.status, QProcess::NormalExit);
            const EditFate fate = fateOf(edit, result, table);
            ++counts.fates[fate];
            EXPECT_NE(fate, EditFate::Lost) << "the run completed and the edit is gone";
            EXPECT_FALSE(SwapJournal::pending(folder));
        }
        counts.print(whileReading ? "edit into the part read, during the run's last read of the table"
                                  : "edit as the run closes its last read of the table",
                     raceTrials());
    }
}
#endif

// The same on SQLite tables: another program's UPDATE at the moment the run's commit begins (its
// journal appears) waits for the run or goes before it; it is never lost.
TEST_F(LiveFolder, SqliteEditDuringTheCommitIsKept)
{
    ASSERT_TRUE(dir.isValid());
    pristine = dir.filePath("pristine");
    DemoOptions options;
    options.archiveRows = raceRows();
    options.scheduleRows = raceRows();
    writeDemo(pristine, options, QDate::currentDate());
    const QString folder = dir.filePath("db");
    const QString archive = folder + u'/' + ArchiveFile;
    int lost = 0;
    for (int trial = 0; trial < raceTrials(); ++trial) {
        copyOfPristine("db");
        QProcess run;
#ifdef Q_OS_LINUX
        startRunUntil(run, folder, IN_CREATE,
                      [](const QString& name, uint32_t) { return name.endsWith(QStringLiteral("-journal")); });
#else
        run.start(Program, {"run", folder});
        ASSERT_TRUE(run.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(100 * trial));
#endif
        // The archive's first row lies in the past: no run touches it.
        const QString client = QStringLiteral("Edited by the office %1").arg(trial);
        bool edited = false;
        try {
            const sqlite::Connection office(archive);
            office.setBusyTimeout(120000);
            office.exec(("UPDATE AdvStore SET FClient = '" + client + "' WHERE rowid = 1").toStdString(), archive);
            edited = true;
        } catch (const StoreError& error) {
            ADD_FAILURE() << "the office's edit failed: " << error.message().toStdString();
        }
        const Finished result = finish(run);
        EXPECT_EQ(result.code, 0) << result.err.toStdString();
        const bool kept = querySql(archive, "SELECT FClient FROM AdvStore WHERE rowid = 1") == QStringList{client};
        EXPECT_TRUE(!edited || kept) << "the edit is gone";
        lost += edited && !kept ? 1 : 0;
    }
    std::cout << "[ trial ] SQLite edit as the commit begins: " << raceTrials() << " trials, " << lost << " lost\n";
}

// The rows of a table as a multiset, without their identity (the first field): what a program
// added stays, whatever identity it took.
QStringList rowsOf(const QByteArray& dump)
{
    QStringList rows = QString::fromUtf8(dump).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (!rows.isEmpty())
        rows.removeFirst();
    for (QString& row : rows)
        row = row.section(u',', 1);
    rows.sort();
    return rows;
}

// Adds to each table a row of another program: a copy of its last row, with a client of its own.
void addForeignRows(const QString& folder)
{
    auto store = openTableStore();
    for (const QString& file : {ScheduleFile, ArchiveFile}) {
        const QString table = folder + u'/' + file;
        const Fields& fields = store->fields(table);
        store->begin();
        RowValues last;
        {
            auto rows = store->select(Selection{table, {}, std::nullopt, {}, {}});
            while (rows->next()) {
                last.clear();
                for (int f = 0; f < static_cast<int>(fields.size()); ++f)
                    if (!fields[static_cast<std::size_t>(f)].rowIdentity)
                        last.push_back({f, rows->value(f)});
            }
        }
        const int client = *findField(fields, "FClient");
        for (FieldValue& value : last)
            if (value.field == client)
                value.value = QStringLiteral("Written by the office");
        store->insert(table, last);
        store->commit();
    }
}

// A keyed schedule with secondary indexes, the run killed after each of its progress lines in
// turn: once the folder is read again, every file of both tables (.DB, .PX, each .X and its .Y)
// is as before the run or as after it, all of them from the same side.
TEST_F(LiveFolder, KilledKeyedRunLeavesItsIndexesWithItsTable)
{
    pristine = dir.filePath("pristine");
    writeDemo(pristine, killedDemo(true, true), QDate::currentDate());
    const auto files = [](const QString& folder) {
        std::map<QString, QByteArray> bytes;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            if (!name.startsWith("AdvBlock.") && !name.startsWith("AdvStore."))
                continue;
            QFile file(QDir(folder).filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            bytes[name] = file.readAll();
        }
        return bytes;
    };
    const auto copy = [&] {
        const QString folder = dir.filePath("db");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const QString& name : QDir(pristine).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(QDir(pristine).filePath(name), QDir(folder).filePath(name)));
        return folder;
    };
    const auto asBefore = files(pristine);
    ASSERT_EQ(asBefore.count("AdvBlock.XG0"), 1u);
    const QString folder = copy();
    QProcess whole;
    whole.start(Program, {"run", "--no-record", folder});
    const Finished completed = finish(whole);
    ASSERT_EQ(completed.code, 0) << completed.err.toStdString();
    const qsizetype progressLines = completed.out.count(u'\n');
    const auto asAfter = files(folder);
    ASSERT_NE(asAfter.at("AdvBlock.X07"), asBefore.at("AdvBlock.X07"));
    const int trials = raceTrials();
    int killed = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const qsizetype killAtLine = 1 + trial * progressLines / trials;
        SCOPED_TRACE("killed after progress line " + std::to_string(killAtLine));
        copy();
        killed += killedAfterLines({"run", "--no-record", folder}, killAtLine) ? 1 : 0;
        // Reading the folder completes a commit the kill interrupted.
        ASSERT_EQ(runCli({"dump", folder + "/AdvBlock.db"}).code, 0);
        const auto now = files(folder);
        EXPECT_TRUE(now == asBefore || now == asAfter);
    }
    std::cout << "killed keyed runs with indexes: " << killed << " of " << trials << " killed before they ended\n";
}

// The program killed at any moment of a run, then of its undo, leaves the tables as before or as
// after, never between; with a row of another program added between the run and its undo in half
// of the trials, which stays. Every undo is done or refused with a message naming a row.
class KilledRun : public LiveFolder, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(KilledRun, LeavesTablesBeforeOrAfter)
{
    const bool keyed = std::string(GetParam()) == "paradox_keyed";
    const bool paradox = keyed || std::string(GetParam()) == "paradox";
    ASSERT_TRUE(dir.isValid());
    pristine = dir.filePath("pristine");
    writeDemo(pristine, killedDemo(paradox, keyed), QDate::currentDate());
    const QList<QByteArray> tablesBefore = tables(pristine);
    const QString folder = copyOfPristine("db");

    // The progress lines of a whole run, and the changes to the folder of a whole undo: the
    // moments a kill is placed at.
    QProcess whole;
    whole.start(Program, {"run", folder});
    const Finished completed = finish(whole);
    ASSERT_EQ(completed.code, 0) << completed.err.toStdString();
    const qsizetype progressLines = completed.out.count(u'\n');
    const QList<QByteArray> tablesAfter = tables(folder);
    ASSERT_NE(tablesAfter, tablesBefore);
    int undoEvents = 0;
#ifdef Q_OS_LINUX
    {
        FolderWatch watch(folder, ChangeEvents);
        QProcess undo;
        undo.start(Program, {"undo", folder});
        const auto count = [&](const QString&, uint32_t) {
            ++undoEvents;
            return false;
        };
        watch.waitFor(count, [&] { return ended(undo); });
        watch.waitFor(
            count, [] { return false; }, 200); // what is left to read once it ended
        ASSERT_EQ(finish(undo).code, 0);
    }
#endif

    const int trials = raceTrials() * 2;
    int killedRuns = 0;
    int runsCommitted = 0;
    int killedUndos = 0;
    int refusedUndos = 0;
    int lost = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const qsizetype killAtLine = 1 + trial * progressLines / trials;
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after progress line " + std::to_string(killAtLine));
        copyOfPristine("db");
        killedRuns += killedAfterLines({"run", folder}, killAtLine) ? 1 : 0;
        const QList<QByteArray> killed = tables(folder);
        EXPECT_TRUE(killed == tablesBefore || killed == tablesAfter);
        if (killed != tablesAfter) {
            // Nothing to undo; a whole run then gives the undo below its tables.
            const Finished undo = runCli({"undo", folder});
            EXPECT_EQ(undo.code, 0) << undo.err.toStdString();
            EXPECT_TRUE(undo.out.contains("Nothing to undo: ")) << undo.out.toStdString();
            EXPECT_EQ(tables(folder), tablesBefore);
            ASSERT_EQ(runCli({"run", folder}).code, 0);
            ASSERT_EQ(tables(folder), tablesAfter);
        } else {
            ++runsCommitted;
        }

        const bool foreign = trial % 2 == 1;
        if (foreign)
            addForeignRows(folder);
        const QList<QByteArray> afterWithForeign = tables(folder);
        QStringList expectedRows[2];
        for (int t = 0; t < 2; ++t) {
            expectedRows[t] = rowsOf(tablesBefore[t]);
            if (foreign) {
                expectedRows[t] += rowsOf(afterWithForeign[t]).filter(QStringLiteral("Written by the office"));
                expectedRows[t].sort();
            }
        }
        const auto asBefore = [&] {
            const QList<QByteArray> now = tables(folder);
            return rowsOf(now[0]) == expectedRows[0] && rowsOf(now[1]) == expectedRows[1];
        };

#ifdef Q_OS_LINUX
        // The undo killed at one of the changes it makes to the folder, in turn.
        const int killAtEvent = 1 + trial * std::max(undoEvents, 1) / trials;
        {
            FolderWatch watch(folder, ChangeEvents);
            QProcess undo;
            undo.start(Program, {"undo", folder});
            ASSERT_TRUE(undo.waitForStarted());
            int events = 0;
            watch.waitFor([&](const QString&, uint32_t) { return ++events >= killAtEvent; },
                          [&] { return ended(undo); });
            undo.kill();
            undo.waitForFinished();
            killedUndos += undo.exitStatus() == QProcess::CrashExit ? 1 : 0;
        }
        const QList<QByteArray> undoKilled = tables(folder);
        EXPECT_TRUE(undoKilled == afterWithForeign || asBefore()) << "killed at change " << killAtEvent;
#endif
        // An undo killed after its commit: the next one finds nothing left to undo, or, where the
        // record did not yet say so, finds the rows gone and refuses, naming one.
        const Finished undo = runCli({"undo", folder});
        if (undo.code != 0) {
            ++refusedUndos;
            EXPECT_EQ(undo.code, NeedsAPerson);
            EXPECT_TRUE(undo.err.contains("the row ")) << undo.err.toStdString();
        }
        const bool back = asBefore();
        EXPECT_TRUE(back) << undo.err.toStdString();
        lost += back ? 0 : 1;
        EXPECT_FALSE(SwapJournal::pending(folder));
    }
    std::cout << "[ trial ] " << GetParam() << ": " << trials << " runs killed by progress line (" << killedRuns
              << " midway, " << runsCommitted << " left as after), " << killedUndos << " undos killed midway (of "
              << undoEvents << " changes to the folder), " << refusedUndos << " undos refused after a kill, " << lost
              << " ended with a row lost or changed\n";
    EXPECT_GT(killedRuns, trials / 2);
}

INSTANTIATE_TEST_SUITE_P(Trial, KilledRun, ::testing::Values("sqlite", "paradox", "paradox_keyed"),
                         [](const auto& param) { return std::string(param.param); });

} // namespace
