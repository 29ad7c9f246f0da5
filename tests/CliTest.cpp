#include "TestSupport.h"
#include "cli/CliApp.h"
#include "store/paradox/TableDump.h"
#include "text/Statements.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

using namespace advrestore;
using namespace advrestore::test;

namespace {

// A figure of the run's summary, by its label.
qint64 figure(const QString& out, const QString& label)
{
    for (const QString& line : out.split('\n')) {
        if (line.startsWith(label + ':'))
            return line.mid(label.size() + 1).trimmed().toLongLong();
    }
    ADD_FAILURE() << "no line " << label.toStdString() << " in\n" << out.toStdString();
    return -1;
}

class CliFixture : public ::testing::Test
{
protected:
    struct Result
    {
        int code;
        QString out;
        QString err;
    };

    Result cli(const QStringList& arguments, std::function<void(const char*)> stepHook = {})
    {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        CliApp app(outStream, errStream, clock, settingsOf("ru_RU"), false);
        app.setStepHook(std::move(stepHook));
        const int code = app.exec(arguments);
        outStream.flush();
        errStream.flush();
        return {code, out, err};
    }

    QString folder() const { return dir.filePath("db"); }
    QStringList tables() const
    {
        return dumpTable(folder() + "/" + ScheduleFile, "AdvBlock") +
               dumpTable(folder() + "/" + ArchiveFile, "AdvStore");
    }

    QTemporaryDir dir;
    SystemClock clock;
};

TEST_F(CliFixture, RunOnADemoFolder)
{
    ASSERT_EQ(cli({"demo", folder(), "--archive", "2000", "--schedule", "1500"}).code, CliApp::Success);
    const QStringList before = tables();

    const Result dry = cli({"run", "--dry-run", folder()});
    EXPECT_EQ(dry.code, CliApp::Success) << dry.err.toStdString();
    EXPECT_EQ(figure(dry.out, "Rows restored from the archive"), 500);
    EXPECT_TRUE(dry.out.contains("Dry run: rolled back, nothing was changed."));
    EXPECT_EQ(tables(), before);

    const Result run = cli({"run", folder()});
    EXPECT_EQ(run.code, CliApp::Success) << run.err.toStdString();
    // The dry run reported exactly what the real run then did.
    for (const char* label : {"Rows restored from the archive", "History rows deleted", "Dates processed",
                              "Duplicates removed", "Rows renumbered"})
        EXPECT_EQ(figure(run.out, label), figure(dry.out, label)) << label;
    EXPECT_EQ(figure(run.out, "History rows deleted"), 500);
    EXPECT_EQ(figure(run.out, "Dates processed"), 500);
    EXPECT_GT(figure(run.out, "Duplicates removed"), 0);
    EXPECT_TRUE(run.out.contains("Перенос данных"));
    EXPECT_TRUE(run.out.contains("Удаление дублей"));
    EXPECT_TRUE(run.out.trimmed().endsWith("Перенос выполнен"));
    EXPECT_NE(tables(), before);
    EXPECT_EQ(querySql(folder() + "/" + ArchiveFile, "SELECT COUNT(*) FROM AdvStore"), QStringList{"1500"});

    // A second run finds nothing left to do.
    const Result again = cli({"run", folder()});
    EXPECT_EQ(figure(again.out, "Rows restored from the archive"), 0);
    EXPECT_EQ(figure(again.out, "Duplicates removed"), 0);
    EXPECT_EQ(figure(again.out, "Rows renumbered"), 0);
}

TEST_F(CliFixture, FailuresAndTheirExitCodes)
{
    const Result missing = cli({"run", dir.filePath("nowhere")});
    EXPECT_EQ(missing.code, CliApp::FolderMissing);
    EXPECT_EQ(missing.err, "Путь " + WithTrailingBackslash(dir.filePath("nowhere")) + " не найден!\n");

    QDir().mkpath(folder());
    createTables(folder(), "INSERT INTO AdvBlock VALUES (1, 2, 0, 0, 'a', 46000, 0.5);", QString());
    QFile::remove(folder() + "/" + ArchiveFile);
    const QStringList before = dumpTable(folder() + "/" + ScheduleFile, "AdvBlock");
    const Result failed = cli({"run", folder()});
    EXPECT_EQ(failed.code, CliApp::Failure);
    EXPECT_EQ(failed.err, "Table file " + native(folder() + "/AdvStore.db") + " not found.\n");
    EXPECT_EQ(dumpTable(folder() + "/" + ScheduleFile, "AdvBlock"), before);

    // A failure of another kind than a store error is reported the same way.
    createTables(dir.filePath("other"), "INSERT INTO AdvBlock VALUES (1, 2, 0, 0, 'a', 46000, 0.5);", QString());
    const QStringList otherBefore = dumpTable(dir.filePath("other/AdvBlock.db"), "AdvBlock");
    const Result other = cli({"run", dir.filePath("other")}, [](const char* step) {
        if (std::string_view(step) == "update")
            throw std::runtime_error("logic went wrong");
    });
    EXPECT_EQ(other.code, CliApp::Failure);
    EXPECT_EQ(other.err, "logic went wrong.\n");
    EXPECT_EQ(dumpTable(dir.filePath("other/AdvBlock.db"), "AdvBlock"), otherBefore);

    const Result exists = cli({"demo", folder()});
    EXPECT_EQ(exists.code, CliApp::Failure);
    EXPECT_EQ(exists.err, native(folder() + "/AdvBlock.db") + " already exists; use --force to replace it.\n");
    EXPECT_EQ(cli({"demo", folder(), "--force", "--archive", "10", "--schedule", "10"}).code, CliApp::Success);
}

TEST_F(CliFixture, CommandLine)
{
    const Result help = cli({"--help"});
    EXPECT_EQ(help.code, CliApp::Success);
    EXPECT_TRUE(help.out.contains("Exit codes:"));
    EXPECT_TRUE(help.out.contains("advrestore-cli run [--dry-run] FOLDER"));
    EXPECT_EQ(cli({"--version"}).out, QStringLiteral("advrestore-cli " ADVRESTORE_VERSION "\n"));
    for (const QStringList& wrong :
         {QStringList{}, QStringList{"fix", "x"}, QStringList{"run"}, QStringList{"run", "a", "b"},
          QStringList{"run", "--seed", "3", "x"}, QStringList{"demo", "x", "--archive", "many"},
          QStringList{"demo", "--dry-run", "x"}, QStringList{"run", "--bogus", "x"},
          QStringList{"demo", "x", "--duplicates", "101"}, QStringList{"demo", "x", "--misnumbered", "some"},
          QStringList{"run", "--scattered", "x"}}) {
        const Result result = cli(wrong);
        EXPECT_EQ(result.code, CliApp::UsageError) << wrong.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains("Usage:"));
    }
}

// The demo's shapes: the default asks a run for few changes; the change-heavy one for many, with
// each date's rows all over the file.
TEST_F(CliFixture, DemoShapes)
{
    struct Shape
    {
        QStringList options;
        qint64 duplicates = 0;
        qint64 renumbered = 0;
        qint64 outOfDateOrder = 0;
    } shapes[] = {{{}}, {{"--duplicates", "30", "--misnumbered", "50", "--scattered"}}};
    for (Shape& shape : shapes) {
        ASSERT_EQ(
            cli(QStringList{"demo", folder(), "--archive", "20000", "--schedule", "20000", "--force"} + shape.options)
                .code,
            CliApp::Success);
        shape.outOfDateOrder =
            querySql(folder() + "/" + ScheduleFile,
                     "SELECT COUNT(*) FROM AdvBlock a JOIN AdvBlock b ON b.rowid = a.rowid + 1 WHERE b.FDate < a.FDate")
                .value(0)
                .toLongLong();
        const Result run = cli({"run", folder()});
        ASSERT_EQ(run.code, CliApp::Success) << run.err.toStdString();
        shape.duplicates = figure(run.out, "Duplicates removed");
        shape.renumbered = figure(run.out, "Rows renumbered");
    }
    EXPECT_EQ(shapes[0].outOfDateOrder, 0);
    EXPECT_GT(shapes[1].outOfDateOrder, 5000);
    EXPECT_GT(shapes[1].duplicates, 3 * shapes[0].duplicates);
    EXPECT_GT(shapes[1].renumbered, 2 * shapes[0].renumbered);
}

QByteArray digest(const QString& folder)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    for (const QString& file : {ScheduleFile, ArchiveFile})
        dumpTable(folder + u'/' + file, buffer);
    return QCryptographicHash::hash(buffer.data(), QCryptographicHash::Sha256);
}

// The program killed at any moment of a run leaves the tables as before or as after, never between.
TEST_F(CliFixture, KilledRunLeavesTablesBeforeOrAfter)
{
    const QString program = QStringLiteral(ADVRESTORE_CLI);
    for (const char* format : {"sqlite", "paradox"}) {
        SCOPED_TRACE(format);
        const QString db = dir.filePath(format);
        ASSERT_EQ(cli({"demo", db, "--archive", "80000", "--schedule", "80000", "--format", format}).code,
                  CliApp::Success);
        const QByteArray before = digest(db);
        const QString pristine = db + "-pristine";
        QDir().mkpath(pristine);
        for (const QString& file : {ScheduleFile, ArchiveFile})
            ASSERT_TRUE(QFile::copy(db + "/" + file, pristine + "/" + file));

        QProcess complete;
        complete.start(program, {"run", db});
        ASSERT_TRUE(complete.waitForFinished(120000));
        ASSERT_EQ(complete.exitCode(), 0) << complete.readAllStandardError().toStdString();
        const QByteArray after = digest(db);
        ASSERT_NE(before, after);

        int killedMidway = 0;
        for (int delay : {10, 30, 60, 100, 150, 200, 300, 450, 600, 800, 1000}) {
            SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
            QDir(db).removeRecursively();
            QDir().mkpath(db);
            for (const QString& file : {ScheduleFile, ArchiveFile})
                ASSERT_TRUE(QFile::copy(pristine + "/" + file, db + "/" + file));
            QProcess process;
#ifdef Q_OS_WIN
            // No console of its own (DETACHED_PROCESS): wine keeps the console host of a killed program
            // running, and with it the test's output, so the test would never seem to end.
            process.setCreateProcessArgumentsModifier(
                [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= 0x00000008; });
#endif
            process.start(program, {"run", db});
            ASSERT_TRUE(process.waitForStarted());
            QThread::msleep(static_cast<unsigned long>(delay));
            process.kill();
            process.waitForFinished();
            if (process.exitStatus() == QProcess::CrashExit)
                ++killedMidway;
            const QByteArray now = digest(db);
            EXPECT_TRUE(now == before || now == after);
        }
        EXPECT_GT(killedMidway, 2);
    }
}

} // namespace
