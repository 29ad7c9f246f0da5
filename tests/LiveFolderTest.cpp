// Paradox tables in a folder that other processes use at the same time: real processes of the
// terminal program, real files.
#include "LiveFolder.h"
#include "FaultyRunTables.h"
#include "TestSupport.h"
#include "cli/Command.h"
#include "formats/TableDump.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "restore/RunRecord.h"
#include "store/FolderLock.h"
#include "store/StoreError.h"
#include "store/paradox/SwapJournal.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <iostream>
#include <map>

using namespace advrestore;
using namespace advrestore::test;

namespace {

// While another writer holds the folder, a run and a dry run (which reads each table several times,
// so a writer must not replace one in between) wait a few seconds, then say the tables are in use
// and change nothing; a dump, which reads each table once, reads it as it is. Readers create no file.
TEST_F(LiveFolder, HeldFolderIsInUseForWritersOnly)
{
    setUpTables(2000);
    const QString fresh = copyOfPristine("fresh");
    EXPECT_EQ(runCli({"run", "--dry-run", fresh}).code, 0);
    EXPECT_EQ(runCli({"dump", fresh + u'/' + ScheduleFile}).code, 0);
    EXPECT_EQ(QDir(fresh).entryList(QDir::Files), QStringList({ScheduleFile, ArchiveFile}));

    const QString folder = copyOfPristine("held");
    FolderLock other;
    other.acquire(folder, folder);
    const Finished run = runCli({"run", folder});
    EXPECT_EQ(run.code, Busy);
    const QString heldByARun = native(folder + u'/' + ScheduleFile) +
                               " is in use by another program: another advrestore works on the folder and holds " +
                               native(folder + u'/' + FolderLock::FileName) + '.';
    EXPECT_EQ(run.err, heldByARun + '\n');
    const Finished dump = runCli({"dump", folder + u'/' + ArchiveFile});
    EXPECT_EQ(dump.code, 0);
    EXPECT_EQ(dump.out.toUtf8(), before[1]);
    const Finished dryRun = runCli({"run", "--dry-run", folder});
    EXPECT_EQ(dryRun.code, Busy);
    EXPECT_EQ(dryRun.err, run.err);

    // --wait sets how long a run waits, and --log appends each outcome with its exit code: one that
    // gives up at once, then one that outwaits the holder's three and a half seconds.
    const QString log = dir.filePath("runs.log");
    const Finished impatient = runCli({"run", "--wait", "0", "--log", log, folder});
    EXPECT_EQ(impatient.code, Busy);
    QProcess patient;
    patient.start(Program, {"run", "--wait", "30", "--log", log, folder});
    ASSERT_TRUE(patient.waitForStarted());
    QThread::msleep(3500);
    other.release();
    const Finished waited = finish(patient);
    EXPECT_EQ(waited.code, 0) << waited.err.toStdString();
    const QStringList logged = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(logged.size(), 2) << readFile(log).toStdString();
    EXPECT_TRUE(logged[0].contains("  run " + folder + "  exit 75: " + heldByARun)) << logged[0].toStdString();
    EXPECT_TRUE(logged[1].contains("  run " + folder + "  Перенос выполнен; Rows restored from the archive: "))
        << logged[1].toStdString();
    EXPECT_NE(tables(folder), before);
}

// A table that another program holds open: where that keeps it from being replaced (Windows), the
// run says the table is in use and changes nothing; elsewhere the run replaces it and the holder
// keeps reading the old file.
TEST_F(LiveFolder, TableHeldOpenByAnotherProgram)
{
    setUpTables(2000);
    const QString folder = copyOfPristine("open");
    QFile holder(folder + u'/' + ArchiveFile);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    const Finished run = runCli({"run", folder});
#ifdef Q_OS_WIN
    EXPECT_EQ(run.code, Busy);
    EXPECT_EQ(run.err, native(folder + u'/' + ArchiveFile) + " is in use by another program.\n");
    holder.close();
    EXPECT_EQ(tables(folder), before);
#else
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(holder.readAll(), readFile(pristine + u'/' + ArchiveFile));
    holder.close();
    EXPECT_EQ(tables(folder), after);
#endif
}

// The identity of the table files survives a run: permission bits, owner and group, links.
TEST_F(LiveFolder, FilesKeepModeOwnerAndLinks)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "permission bits, owners and symbolic links of this kind are POSIX";
#endif
    setUpTables(2000);
    const bool root = QFileInfo(dir.path()).ownerId() == 0u;
    const QString folder = copyOfPristine("modes");
    const QString schedule = folder + u'/' + ScheduleFile;
    const QString archive = folder + u'/' + ArchiveFile;
    ASSERT_TRUE(QFile::setPermissions(schedule, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(archive, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    if (root) {
        // Files of another user, as a shared installation has them.
        ASSERT_EQ(QProcess::execute("chown", {"65534:65534", schedule, archive}), 0);
    }
    const uint owner = QFileInfo(schedule).ownerId();
    const uint group = QFileInfo(schedule).groupId();
    const Finished run = runCli({"run", folder});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(tables(folder), after);
    // The bits of the file itself, not what the current user may do with it.
    const auto mode = [](const QString& file) {
        return QFile::permissions(file) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    };
    EXPECT_EQ(mode(schedule), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(mode(archive), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    for (const QString& file : {schedule, archive}) {
        EXPECT_EQ(QFileInfo(file).ownerId(), owner);
        EXPECT_EQ(QFileInfo(file).groupId(), group);
    }

    // Tables that are links into another folder: changed at their targets, the links stay links.
    const QString real = copyOfPristine("real");
    const QString linked = dir.filePath("linked");
    QDir().mkpath(linked);
    for (const QString& file : {ScheduleFile, ArchiveFile})
        ASSERT_TRUE(QFile::link(real + u'/' + file, linked + u'/' + file));
    const Finished linkedRun = runCli({"run", linked});
    ASSERT_EQ(linkedRun.code, 0) << linkedRun.err.toStdString();
    for (const QString& file : {ScheduleFile, ArchiveFile}) {
        EXPECT_TRUE(QFileInfo(linked + u'/' + file).isSymLink());
        EXPECT_EQ(QFileInfo(linked + u'/' + file).symLinkTarget(), real + u'/' + file);
    }
    EXPECT_EQ(tables(real), after);
}

// A table the user may not write is refused before anything is done, as for SQLite tables.
TEST_F(LiveFolder, ReadOnlyTableIsRefusedBeforeAnyWork)
{
    setUpTables(2000);
    const QString folder = copyOfPristine("readonly");
    const QString schedule = folder + u'/' + ScheduleFile;
    QString wrapper;
    QStringList wrapperArguments;
    if (QFileInfo(dir.path()).ownerId() == 0u) {
        // Root may write anything: the run goes as an ordinary user who owns the folder.
        wrapper = QStandardPaths::findExecutable("setpriv");
        if (wrapper.isEmpty())
            GTEST_SKIP() << "no setpriv to run the program as an ordinary user";
        ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther));
        ASSERT_EQ(QProcess::execute("chown", {"-R", "65534:65534", folder}), 0);
        wrapperArguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    ASSERT_TRUE(QFile::setPermissions(schedule, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QStringList filesBefore = QDir(folder).entryList(QDir::Files);
    const Finished run = runCli({"run", folder}, wrapper, wrapperArguments);
    EXPECT_EQ(run.code, NeedsAPerson);
    EXPECT_EQ(run.err,
              QDir::toNativeSeparators(schedule) + " cannot be changed: the file or its folder is read-only.\n");
    EXPECT_EQ(tables(folder), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), filesBefore);
}

// A folder whose name holds a line break, beside operator files named like the program's own: the run
// completes, and every operator file is still there as it was.
TEST_F(LiveFolder, OddFolderNameAndOperatorFilesNamedLikeOurs)
{
    setUpTables(2000);
#ifdef Q_OS_WIN
    // Windows allows no line break or double quote in a name.
    const QString folder = copyOfPristine(QStringLiteral("база данных (1); x' --"));
#else
    const QString folder = copyOfPristine("data\nbase \"1\"");
#endif
    const QStringList operatorFiles = {"AdvBlock.db.new",
                                       "AdvBlock.db.old",
                                       "AdvStore.db.old",
                                       "AdvBlock.x.new",
                                       "AdvBlock.db.advrestore-1-0000abcd.tmp",
                                       "advrestore.swap.new"};
    for (const QString& name : operatorFiles)
        writeFile(folder + u'/' + name, name.toUtf8());
    const Finished run = runCli({"run", folder});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(tables(folder), after);
    QStringList expected = operatorFiles + QStringList{ScheduleFile, ArchiveFile, FolderLock::FileName};
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    for (const QString& name : operatorFiles)
        EXPECT_EQ(readFile(folder + u'/' + name), name.toUtf8()) << name.toStdString();
}

// Another program cutting a table short while a run works: the run reports it or had finished; it
// never dies of a signal, and it never writes over the other program's change.
TEST_F(LiveFolder, TableTruncatedDuringARun)
{
    setUpTables(80000);
    const QString folder = dir.filePath("db");
    const QString schedule = folder + u'/' + ScheduleFile;
    int reported = 0;
    for (int trial = 0; trial < 5; ++trial) {
        const qint64 delay = runMsecs * trial / 5;
        SCOPED_TRACE("truncated after " + std::to_string(delay) + " ms");
        copyOfPristine("db");
        const qint64 size = QFileInfo(schedule).size();
        QProcess run;
        run.start(Program, {"run", folder});
        ASSERT_TRUE(run.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(delay));
        QFile(schedule).resize(size / 2);
        const Finished result = finish(run);
        ASSERT_EQ(result.status, QProcess::NormalExit);
        ASSERT_TRUE(result.code == 0 || result.code == NeedsAPerson || result.code == Busy) << result.code;
        if (result.code != 0) {
            ++reported;
            EXPECT_TRUE(result.err.startsWith(QDir::toNativeSeparators(schedule))) << result.err.toStdString();
            EXPECT_EQ(dumpOf(folder + u'/' + ArchiveFile), before[1]);
            EXPECT_EQ(QFileInfo(schedule).size(), size / 2);
        }
    }
    EXPECT_GT(reported, 0);
}

} // namespace

// The folder's lock file is ours to make and open, never a file some other name leads to: a link
// or anything but a regular file under its name stops a writer, which creates nothing through it
// and changes no table.
TEST_F(LiveFolder, LockFileIsNeverFollowed)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "symbolic links that any user of a folder may plant are POSIX";
#endif
    setUpTables(2000);
    const QString elsewhere = dir.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    writeFile(elsewhere + "/existing", "kept");
    struct Case
    {
        const char* name;
        std::function<void(const QString& lock)> plant;
        QString reason;
    } cases[] = {
        {"link to a file that does not exist",
         [&](const QString& lock) { ASSERT_TRUE(QFile::link(elsewhere + "/nologin", lock)); },
         "it is a symbolic link; remove it"},
        {"link to a file of someone else",
         [&](const QString& lock) { ASSERT_TRUE(QFile::link(elsewhere + "/existing", lock)); },
         "it is a symbolic link; remove it"},
        {"folder", [](const QString& lock) { ASSERT_TRUE(QDir().mkpath(lock)); },
         "it is not a regular file; remove it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = copyOfPristine("planted");
        const QString lock = folder + u'/' + FolderLock::FileName;
        c.plant(lock);
        for (const QStringList& writer : {QStringList{"run", folder}, QStringList{"demo", "--force", folder}}) {
            const Finished result = runCli(writer);
            EXPECT_EQ(result.code, SystemFailed);
            EXPECT_EQ(result.err, "The lock file " + native(lock) + " cannot be opened: " + c.reason + ".\n");
        }
        EXPECT_EQ(tables(folder), before);
        EXPECT_FALSE(QFileInfo::exists(elsewhere + "/nologin"));
        EXPECT_EQ(readFile(elsewhere + "/existing"), "kept");
    }
}

// A folder shared by a group: whoever of the group ran first and left the lock file behind, every
// other member who may write the tables runs, and writes a demo, after them.
TEST_F(LiveFolder, EveryUserOfASharedFolderTakesItsLock)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "users and groups of this kind are POSIX";
#else
    if (QFileInfo(dir.path()).ownerId() != 0u || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "running as two users needs root and setpriv";
    setUpTables(2000);
    // Everyone may pass through the test's folders to the shared one.
    for (QString path = dir.path(); path != QDir::rootPath() && path != QDir::tempPath();
         path = QFileInfo(path).absolutePath())
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther | QFile::ExeGroup);
    const QString folder = copyOfPristine("shared");
    const QString group = QStringLiteral("100");
    ASSERT_EQ(QProcess::execute("chgrp", {"-R", group, folder}), 0);
    ASSERT_EQ(QProcess::execute("chmod", {"2775", folder}), 0);
    ASSERT_EQ(QProcess::execute("chmod", {"664", folder + u'/' + ScheduleFile, folder + u'/' + ArchiveFile}), 0);
    // Each user as the group's members have them: their own user, the group, the usual umask.
    const auto as = [&](const char* user, const QStringList& arguments) {
        return runCli(
            arguments, "setpriv",
            {"--reuid", user, "--regid", group, "--clear-groups", "--", "sh", "-c", "umask 022; exec \"$0\" \"$@\""});
    };
    const Finished first = as("65534", {"run", folder});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(tables(folder), after);
    EXPECT_EQ(QFileInfo(folder + u'/' + FolderLock::FileName).ownerId(), 65534u);
    const Finished second = as("65533", {"run", folder});
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    EXPECT_EQ(tables(folder), after);
    const Finished demo =
        as("65533", {"demo", "--force", "--format", "paradox", "--archive", "10", "--schedule", "10", folder});
    EXPECT_EQ(demo.code, 0) << demo.err.toStdString();
#endif
}

// A member of the folder's group plants links, owned by that member, under every name a run of an
// administrator may create or reopen in the folder: the record's files (pending and final, for
// every millisecond of the next seconds), its swap list, SQLite's journals. The run, in either
// format, completes or refuses; it never writes through a link: the files they lead to, another
// user's, keep their bytes and their rights, and the tables are as before or as a run leaves them.
TEST_F(LiveFolder, PlantedLinksAreNeverWrittenThrough)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "links that any member of a folder's group may plant are POSIX";
#else
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting as another user needs root";
    const QString secret = dir.filePath("secret");
    QDir().mkpath(secret);
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    const auto victim = [&](const QString& name) {
        const QString path = secret + u'/' + name;
        if (!QFileInfo::exists(path)) {
            writeFile(path, "a file of another user: " + name.toUtf8());
            ::chmod(QFile::encodeName(path).constData(), 0600);
        }
        return path;
    };
    const auto plant = [](const QString& target, const QString& link) {
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(target, link));
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 100), 0);
    };
    struct Case
    {
        const char* what;
        std::function<void(const QString& folder)> plant;
    } cases[] = {
        {"the record's files, for the next seconds",
         [&](const QString& folder) {
             const QString history = folder + u'/' + RunRecord::FolderName;
             const QDateTime now = QDateTime::currentDateTime();
             for (int ms = 0; ms < 6000; ++ms) {
                 const QString name = now.addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
                 for (const char* suffix : {".pending.changes", ".pending.txt", ".changes", ".txt"})
                     plant(victim(QString::fromLatin1(suffix).mid(1)), history + u'/' + name + suffix);
             }
         }},
        {"the swap list",
         [&](const QString& folder) { plant(victim(QStringLiteral("swap")), folder + u'/' + SwapJournal::FileName); }},
        {"SQLite's journals",
         [&](const QString& folder) {
             for (const QString& table : {ScheduleFile, ArchiveFile})
                 plant(victim(table), folder + u'/' + table + QStringLiteral("-journal"));
         }},
    };
    DemoOptions options;
    options.archiveRows = 300;
    options.scheduleRows = 300;
    int writtenThrough = 0;
    for (const bool paradox : {false, true}) {
        options.paradox = paradox;
        // What a run leaves in these tables where no link stands in its way.
        const QString reference = dir.filePath(paradox ? "planted-reference-px" : "planted-reference-sq");
        writeDemo(reference, options, QDate::currentDate());
        ASSERT_EQ(runCli({"run", "--no-record", reference}).code, 0);
        const QList<QByteArray> repaired = tables(reference);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(paradox ? "Paradox, " : "SQLite, ") + c.what);
            const QString folder = dir.filePath("planted");
            QDir(folder).removeRecursively();
            writeDemo(folder, options, QDate::currentDate());
            const QList<QByteArray> untouched = tables(folder);
            const QString history = folder + u'/' + RunRecord::FolderName;
            QDir().mkpath(history);
            ASSERT_EQ(QProcess::execute("chgrp", {"-R", "100", folder}), 0);
            ASSERT_EQ(QProcess::execute("chmod", {"-R", "g+w", folder}), 0);
            ASSERT_EQ(QProcess::execute("chmod", {"2775", folder, history}), 0);
            c.plant(folder);
            std::map<QString, QByteArray> victims;
            for (const QFileInfo& file : QDir(secret).entryInfoList(QDir::Files))
                victims[file.filePath()] = readFile(file.filePath());
            const Finished run = runCli({"run", folder});
            EXPECT_TRUE(run.code == 0 || run.code == SystemFailed || run.code == Busy || run.code == NeedsAPerson)
                << run.err.toStdString();
            for (const auto& [path, bytes] : victims) {
                const bool kept = readFile(path) == bytes && (QFileInfo(path).permissions() &
                                                              (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                                               QFile::WriteOther)) == QFile::Permissions();
                EXPECT_TRUE(kept) << path.toStdString();
                writtenThrough += kept ? 0 : 1;
            }
            // The links gone, the tables read as they are.
            for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::System | QDir::Files))
                if (file.isSymLink())
                    QFile::remove(file.filePath());
            EXPECT_EQ(tables(folder), run.code == 0 ? repaired : untouched) << run.err.toStdString();
        }
    }
    std::cout << "planted links: 6 cases, files written through them: " << writtenThrough << '\n';
#endif
}

namespace {

// A file system of its own, of a size the test chooses, for as long as the object lives.
class SmallDisk
{
public:
    SmallDisk(const QString& path, qint64 bytes) : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted =
            QProcess::execute("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(bytes), "tmpfs", path}) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute("umount", {m_path});
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

qint64 filesSize(const QString& folder)
{
    qint64 size = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
        size += file.size();
    return size;
}

} // namespace

// A full disk, where the tables are or where the run keeps its working data, in either format: the
// run names the disk that is full, and every table is as it was, with nothing left beside it.
TEST_F(LiveFolder, FullDiskIsNamedAndChangesNothing)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "file systems of a chosen size are mounted here only on Linux";
#else
    if (QFileInfo(dir.path()).ownerId() != 0u)
        GTEST_SKIP() << "mounting a small file system needs root";
    {
        SmallDisk probe(dir.filePath("probe"), 1 << 20);
        if (!probe.mounted())
            GTEST_SKIP() << "this machine cannot mount a file system for the test";
    }
    struct Case
    {
        const char* name;
        bool paradox;
        bool tablesDiskFull; // otherwise the working folder's disk is full
    } cases[] = {
        {"SQLite, tables' disk", false, true},
        {"SQLite, working folder", false, false},
        {"Paradox, tables' disk", true, true},
        {"Paradox, working folder", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Change-heavy and scattered, so that the run needs its working folder for SQLite too.
        const QString source = dir.filePath("source");
        QDir(source).removeRecursively();
        DemoOptions options;
        options.archiveRows = 60000;
        options.scheduleRows = 60000;
        options.paradox = c.paradox;
        options.scattered = true;
        options.duplicatePercent = 15;
        options.misnumberedPercent = 40;
        writeDemo(source, options, QDate::currentDate());
        QFile::remove(source + u'/' + FolderLock::FileName);
        const qint64 tablesSize = filesSize(source);

        const QString folder = dir.filePath("disk");
        const QString work = dir.filePath("work");
        SmallDisk tablesDisk(folder, c.tablesDiskFull ? tablesSize + (256 << 10) : tablesSize * 4);
        SmallDisk workDisk(work, c.tablesDiskFull ? (64 << 20) : (64 << 10));
        ASSERT_TRUE(tablesDisk.mounted() && workDisk.mounted());
        for (const QString& file : {ScheduleFile, ArchiveFile})
            ASSERT_TRUE(QFile::copy(source + u'/' + file, folder + u'/' + file));
        const QList<QByteArray> tablesBefore = {readFile(folder + u'/' + ScheduleFile),
                                                readFile(folder + u'/' + ArchiveFile)};

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", work);
        process.setProcessEnvironment(environment);
        process.start(Program, {"run", folder});
        const Finished run = finish(process);
        EXPECT_EQ(run.code, SystemFailed);
        // On the tables' disk the record of the run is the first file to be written.
        const QString full = c.tablesDiskFull ? QStringLiteral("The disk holding %1").arg(native(folder + u'/'))
                                              : QStringLiteral("The disk holding %1, the folder of the run's working "
                                                               "data, is full")
                                                    .arg(native(work));
        EXPECT_TRUE(run.err.startsWith(full) && run.err.contains("is full")) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("Unknown error")) << run.err.toStdString();
        EXPECT_EQ(readFile(folder + u'/' + ScheduleFile), tablesBefore[0]);
        EXPECT_EQ(readFile(folder + u'/' + ArchiveFile), tablesBefore[1]);
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(FolderLock::FileName);
        EXPECT_EQ(left, QStringList({ScheduleFile, ArchiveFile}));
        EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
#endif
}

// Every writer of a folder takes its lock, whatever the tables' format: a demo written with
// --force while a run works waits for it and then says the tables are in use, and the run's result
// is what the folder keeps.
TEST_F(LiveFolder, DemoWithForceWaitsForARunInEitherFormat)
{
    FixedClock clock{QDateTime::currentDateTime()};
    for (const bool paradox : {false, true}) {
        SCOPED_TRACE(paradox ? "Paradox" : "SQLite");
        DemoOptions options;
        options.archiveRows = 3000;
        options.scheduleRows = 3000;
        options.paradox = paradox;
        const QString reference = dir.filePath(paradox ? "px-reference" : "sq-reference");
        const QString folder = dir.filePath(paradox ? "px-folder" : "sq-folder");
        writeDemo(reference, options, clock.now().date());
        writeDemo(folder, options, clock.now().date());
        RecordingObserver observer;
        ASSERT_EQ(Restoration(clock, settingsOf("ru_RU"), observer).run(reference), Restoration::Outcome::Completed);

        Finished demo{};
        Restoration run(clock, settingsOf("ru_RU"), observer);
        run.setStoreHooks(stepHooks([&](const char* step) {
            if (std::string(step) == "begin")
                demo = runCli({"demo", "--force", "--archive", "10", "--schedule", "10", folder});
        }));
        ASSERT_EQ(run.run(folder), Restoration::Outcome::Completed);
        EXPECT_EQ(demo.code, Busy);
        EXPECT_EQ(demo.err, native(folder + u'/' + ScheduleFile) +
                                " is in use by another program: another advrestore works on the folder and holds " +
                                native(folder + u'/' + FolderLock::FileName) + ".\n");
        EXPECT_EQ(tables(folder), tables(reference));
    }
}

// A table file with a second name (a hard link) would keep the old table under that name after a
// run replaced the file: the run refuses, naming it, and changes nothing.
TEST_F(LiveFolder, HardLinkedTableIsRefused)
{
    setUpTables(2000);
    const QString folder = copyOfPristine("linked");
    const QString schedule = folder + u'/' + ScheduleFile;
    const QString second = dir.filePath("AdvBlock-copy.db");
#ifdef Q_OS_WIN
    const bool linked = QProcess::execute("cmd", {"/c", "mklink", "/H", native(second), native(schedule)}) == 0;
#else
    const bool linked = QProcess::execute("ln", {schedule, second}) == 0;
#endif
    if (!linked)
        GTEST_SKIP() << "this file system makes no hard links";
    const Finished run = runCli({"run", folder});
    EXPECT_EQ(run.code, NeedsAPerson);
    EXPECT_EQ(run.err, native(schedule) +
                           ": the file has 2 names (hard links); a change replaces it by a new file under this name "
                           "only, which would part them. Keep one name and run again.\n");
    EXPECT_EQ(tables(folder), before);
    EXPECT_EQ(readFile(second), readFile(schedule));
}

#ifdef Q_OS_WIN
#include <windows.h>

// Another program holding a table open, in any share mode, with or without a lock on a range of
// it, as the database engine holds its tables all day: the run finds it before writing anything,
// says the table is in use, and leaves every file as it was, with no swap pending. A SQLite table
// is changed in place, so a holder that shares reading and writing and locks nothing of SQLite's
// does not stop the run there.
TEST_F(LiveFolder, TableHeldInAnyShareModeIsInUse)
{
    struct Holder
    {
        const char* name;
        DWORD access;
        DWORD share;
        bool rangeLock; // on SQLite's pending byte, as a SQLite reader or writer takes it
        bool stopsSqlite;
    } holders[] = {
        {"reader sharing nothing", GENERIC_READ, 0, false, true},
        {"reader sharing reading", GENERIC_READ, FILE_SHARE_READ, false, true},
        {"reader sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false,
         false},
        {"writer sharing everything", GENERIC_READ | GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false, false},
        {"reader with a range lock", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true, true},
    };
    for (const bool paradox : {false, true}) {
        DemoOptions options;
        options.archiveRows = 2000;
        options.scheduleRows = 2000;
        options.paradox = paradox;
        const QString source = dir.filePath(paradox ? "px-source" : "sq-source");
        writeDemo(source, options, QDate::currentDate());
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            for (const Holder& holder : holders) {
                SCOPED_TRACE(std::string(paradox ? "Paradox " : "SQLite ") + file.toStdString() + ", " + holder.name);
                const QString folder = dir.filePath("held");
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                for (const QString& name : {ScheduleFile, ArchiveFile})
                    ASSERT_TRUE(QFile::copy(source + u'/' + name, folder + u'/' + name));
                const QList<QByteArray> bytes = {readFile(folder + u'/' + ScheduleFile),
                                                 readFile(folder + u'/' + ArchiveFile)};
                const QString held = folder + u'/' + file;
                const HANDLE handle = CreateFileW(native(held).toStdWString().c_str(), holder.access, holder.share,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                ASSERT_NE(handle, INVALID_HANDLE_VALUE);
                OVERLAPPED range{};
                range.Offset = 0x40000000;
                if (holder.rangeLock)
                    ASSERT_TRUE(LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range));
                QElapsedTimer timer;
                timer.start();
                const Finished run = runCli({"run", folder});
                const qint64 took = timer.elapsed();
                CloseHandle(handle);
                std::cout << "[ held ] " << (paradox ? "Paradox " : "SQLite ") << file.toStdString() << ", "
                          << holder.name << ": exit " << run.code << " after " << took
                          << " ms: " << run.err.trimmed().toStdString() << "\n";
                if (!paradox && !holder.stopsSqlite) {
                    EXPECT_EQ(run.code, 0) << run.err.toStdString();
                    continue;
                }
                EXPECT_EQ(run.code, Busy);
                EXPECT_EQ(run.err, native(held) + " is in use by another program.\n");
                EXPECT_EQ(readFile(folder + u'/' + ScheduleFile), bytes[0]);
                EXPECT_EQ(readFile(folder + u'/' + ArchiveFile), bytes[1]);
                EXPECT_FALSE(SwapJournal::pending(folder));
                QStringList left = QDir(folder).entryList(QDir::Files);
                left.removeAll(FolderLock::FileName);
                EXPECT_EQ(left, QStringList({ScheduleFile, ArchiveFile}));
            }
        }
    }
}
#endif

#ifdef ADVRESTORE_FAILING_SYNC
// A disk that fails to flush the folder: once the tables are replaced, the run completed and says
// so, with a warning of what to check, and is not reported as a failed run; before a Paradox run's
// commit point (its swap list) the run fails, naming the file and the cause, and changes nothing.
TEST_F(LiveFolder, FolderFlushFailureBeforeOrAfterTheCommit)
{
    struct Case
    {
        bool paradox;
        const char* failFrom; // the first flush of a folder that fails
        const char* failing;  // the file named when the run fails, before its commit
    } cases[] = {{false, "1", RunRecord::FolderName},
                 {false, "2", nullptr},
                 {true, "3", nullptr},
                 {true, "2", SwapJournal::FileName}};
    for (const Case& c : cases) {
        const bool paradox = c.paradox;
        SCOPED_TRACE(std::string(paradox ? "Paradox" : "SQLite") + ", from flush " + c.failFrom);
        DemoOptions options;
        options.archiveRows = 2000;
        options.scheduleRows = 2000;
        options.paradox = paradox;
        const QString reference = dir.filePath(paradox ? "px-reference" : "sq-reference");
        const QString folder = dir.filePath(paradox ? "px-folder" : "sq-folder");
        QDir(reference).removeRecursively();
        QDir(folder).removeRecursively();
        writeDemo(reference, options, QDate::currentDate());
        writeDemo(folder, options, QDate::currentDate());
        const QList<QByteArray> untouched = tables(folder);
        ASSERT_EQ(runCli({"run", reference}).code, 0);

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", ADVRESTORE_FAILING_SYNC);
        // A run flushes the folder of its record before its commit, and a Paradox run the tables'
        // folder once more before its commit point, for its swap list.
        environment.insert("ADVRESTORE_FAIL_FOLDER_SYNC_FROM", c.failFrom);
        process.setProcessEnvironment(environment);
        process.start(Program, {"run", folder});
        const Finished run = finish(process);
        if (c.failing) {
            EXPECT_EQ(run.code, SystemFailed);
            EXPECT_EQ(run.err, "Cannot write " + native(folder + u'/' + QString::fromLatin1(c.failing)) +
                                   ": Input/output error.\n");
            EXPECT_EQ(tables(folder), untouched);
            EXPECT_FALSE(SwapJournal::pending(folder));
            continue;
        }
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("Перенос выполнен"));
        EXPECT_TRUE(run.err.startsWith("Warning: The run was committed, but the system reported an error when making "
                                       "it durable"))
            << run.err.toStdString();
        EXPECT_EQ(tables(folder), tables(reference));
        EXPECT_FALSE(SwapJournal::pending(folder));
    }
}

// A disk that fails the SQLite commit's own work: the journal's, the super-journal's or a table's
// flush, or the removal of the super-journal (the commit point). The run fails naming the file, the
// step that failed and the system's reason, and changes nothing.
TEST_F(LiveFolder, SqliteCommitFailuresNameTheirCause)
{
    struct Case
    {
        const char* variable;
        const char* file; // a part of the failing file's path
        const char* says;
    } cases[] = {{"ADVRESTORE_FAIL_FILE_SYNC", "AdvBlock.db-journal", "flushing to the disk: Input/output error"},
                 {"ADVRESTORE_FAIL_FILE_SYNC", "-mj", "flushing to the disk: Input/output error"},
                 {"ADVRESTORE_FAIL_FILE_SYNC", "AdvStore.db", "flushing to the disk: Input/output error"},
                 {"ADVRESTORE_FAIL_UNLINK", "-mj", "removing a journal: Permission denied"}};
    DemoOptions options;
    options.archiveRows = 300;
    options.scheduleRows = 300;
    const QString folder = dir.filePath("commit");
    writeDemo(folder, options, QDate::currentDate());
    const QList<QByteArray> untouched = tables(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.file);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", ADVRESTORE_FAILING_SYNC);
        environment.insert(c.variable, c.file);
        process.setProcessEnvironment(environment);
        process.start(Program, {"run", folder});
        const Finished run = finish(process);
        EXPECT_EQ(run.code, SystemFailed) << run.err.toStdString();
        // SQLite's log names the file: a journal's name begins with its table's.
        const QString failed = run.err.section(QStringLiteral(": disk I/O error when "), 0, 0);
        EXPECT_TRUE(failed.startsWith(native(folder + u'/' + "Adv")) && failed.contains(c.file))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith(": disk I/O error when " + QString::fromLatin1(c.says) + ".\n"))
            << run.err.toStdString();
        // What a failed commit wrote is rolled back at once, or by the next opening.
        EXPECT_EQ(runCli({"run", "--dry-run", folder}).code, 0);
        EXPECT_EQ(tables(folder), untouched);
    }
}
#endif
