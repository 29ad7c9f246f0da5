#include "FaultyRunTables.h"
#include "ParadoxSupport.h"
#include "TestSupport.h"
#include "cli/CliApp.h"
#include "formats/Formats.h"
#include "formats/TableDump.h"
#include "restore/RunChanges.h"
#include "restore/RunRecord.h"
#include "statements/Statements.h"
#include "statements/TableStore.h"
#include "store/FolderLock.h"
#include "store/Hash.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>

#include <functional>
#include <map>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace advrestore;
using namespace advrestore::test;

namespace {

// A figure of the run's summary, by its label.
qint64 figure(const QString& out, const QString& label)
{
    for (const QString& line : out.split('\n')) {
        if (line.trimmed().startsWith(label + ':'))
            return line.trimmed().mid(label.size() + 1).trimmed().toLongLong();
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

    Result cli(const QStringList& arguments, std::function<void(const char*)> stepHook = {}, const Clock* at = nullptr)
    {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        CliApp app(outStream, errStream, at ? *at : clock, settingsOf("ru_RU"), false);
        app.setStoreHooks(stepHooks(std::move(stepHook)));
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
    ASSERT_EQ(cli({"demo", folder(), "--archive", "2000", "--schedule", "1500"}).code, Success);
    const QStringList before = tables();

    const Result dry = cli({"run", "--dry-run", folder()});
    EXPECT_EQ(dry.code, Success) << dry.err.toStdString();
    EXPECT_EQ(figure(dry.out, "Rows restored from the archive"), 500);
    EXPECT_TRUE(dry.out.contains("Dry run: rolled back, nothing was changed."));
    EXPECT_EQ(tables(), before);

    const Result run = cli({"run", folder()});
    EXPECT_EQ(run.code, Success) << run.err.toStdString();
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

// The changes of a run row by row, in both formats: the report of a dry run is what the run then
// does, line for line, and what its record beside the tables keeps; history lists the record. A run
// without a record keeps none, and a run whose record cannot be written does not commit.
TEST_F(CliFixture, ReportAndRecordOfTheChanges)
{
    const auto readFile = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    };
    for (const QString format : {"sqlite", "paradox"}) {
        SCOPED_TRACE(format.toStdString());
        const QString db = dir.filePath(format);
        ASSERT_EQ(cli({"demo", db, "--format", format, "--archive", "3000", "--schedule", "3000", "--duplicates", "15",
                       "--misnumbered", "40", "--scattered"})
                      .code,
                  Success);
        const QString preview = db + "-preview.csv";
        const Result dry = cli({"run", "--dry-run", "--report", preview, db});
        ASSERT_EQ(dry.code, Success) << dry.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(db + "/advrestore-history"));
        const QString report = db + "-report.csv";
        const Result real = cli({"run", "--report", report, db});
        ASSERT_EQ(real.code, Success) << real.err.toStdString();

        const QByteArray changes = readFile(preview);
        EXPECT_EQ(readFile(report), changes);
        // Russian settings write decimal commas, so their spreadsheets split CSV at semicolons.
        EXPECT_TRUE(changes.startsWith(
            "\xEF\xBB\xBF"
            "change;table;row;FDate;FTime;FName;FNumber before;field;before;after;schedule row\r\n"));
        const QStringList lines = QString::fromUtf8(changes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        const auto count = [&](const QString& kind) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const QString& line) { return line.startsWith(kind + u';'); });
        };
        EXPECT_EQ(count("moved from the archive"), figure(real.out, "Rows restored from the archive"));
        EXPECT_EQ(count("dropped as a duplicate"), figure(real.out, "Duplicates removed"));
        EXPECT_EQ(count("renumbered"), figure(real.out, "Rows renumbered"));
        EXPECT_GT(count("dropped as a duplicate"), 0);
        EXPECT_GT(count("renumbered"), 0);
        // Every line of the report is counted in the summary: the values normalised, names cut
        // apart.
        const auto fieldsOf = [](const QString& line) { return line.split(u';'); };
        qint64 cut = 0;
        qint64 normalised = 0;
        std::map<QString, QStringList> byScheduleRow;   // the changes to a schedule row, in their order
        std::vector<std::pair<QString, QString>> moved; // the schedule row each moved row became, and its date
        for (const QString& line : lines.mid(1)) {
            const QStringList fields = fieldsOf(line);
            ASSERT_EQ(fields.size(), 11) << line.toStdString();
            if (fields[0] == "value normalised")
                ++(fields[7] == "FName" && fields[8].size() > 64 ? cut : normalised);
            if (fields[0] == "moved from the archive") {
                ASSERT_FALSE(fields[10].isEmpty()) << line.toStdString();
                moved.emplace_back(fields[10], fields[3]);
            } else {
                EXPECT_TRUE(fields[10].isEmpty()) << line.toStdString();
                byScheduleRow[fields[2]] << fields[3];
            }
        }
        EXPECT_EQ(count("value normalised"), cut + normalised);
        EXPECT_EQ(cut, figure(real.out, "Names cut to 64 characters"));
        EXPECT_EQ(normalised, figure(real.out, "Other values normalised"));
        // A moved row that the run then drops or renumbers is named by the row it became.
        qint64 followed = 0;
        for (const auto& [row, date] : moved)
            if (const auto later = byScheduleRow.find(row); later != byScheduleRow.end()) {
                ++followed;
                EXPECT_EQ(later->second.front(), date) << row.toStdString();
            }
        EXPECT_GT(followed, 0);

        const auto runs = RunRecord::history(db);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_FALSE(runs[0].interrupted);
        // The record keeps the same changes, given as CSV when asked for: of the newest run, or of one named.
        const QString kept = db + "-kept.csv";
        const Result reported = cli({"history", db, "--report", kept, "--run", runs[0].name});
        EXPECT_EQ(reported.code, Success) << reported.err.toStdString();
        EXPECT_EQ(readFile(kept), changes);
        EXPECT_TRUE(reported.out.startsWith("Writing the report    0%")) << reported.out.toStdString();
        EXPECT_TRUE(reported.out.contains("Writing the report  100%")) << reported.out.toStdString();
        EXPECT_EQ(cli({"history", db, "--report", kept, "--run", "1999-01-01_00-00-00-000"}).code, NeedsAPerson);
        EXPECT_TRUE(
            runs[0].lines.contains(QStringLiteral("Duplicates removed: %1").arg(count("dropped as a duplicate"))));
        const Result history = cli({"history", db});
        EXPECT_EQ(history.code, Success);
        EXPECT_TRUE(history.out.startsWith(runs[0].name + u'\n')) << history.out.toStdString();

        ASSERT_EQ(cli({"run", "--no-record", db}).code, Success);
        EXPECT_EQ(RunRecord::history(db).size(), 1u);

        const QString blocked = db + "-blocked";
        ASSERT_EQ(cli({"demo", blocked, "--format", format, "--archive", "40", "--schedule", "40"}).code, Success);
        QFile planted(blocked + "/advrestore-history");
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.close();
        const QByteArray before = readFile(blocked + "/" + ScheduleFile) + readFile(blocked + "/" + ArchiveFile);
        const Result refused = cli({"run", blocked});
        EXPECT_EQ(refused.code, SystemFailed) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("the folder for the record of the runs cannot be made"))
            << refused.err.toStdString();
        EXPECT_EQ(readFile(blocked + "/" + ScheduleFile) + readFile(blocked + "/" + ArchiveFile), before);
#ifndef Q_OS_WIN
        // A link planted under the folder's name is never followed.
        const QString elsewhere = db + "-elsewhere";
        QDir().mkpath(elsewhere);
        ASSERT_TRUE(QFile::remove(blocked + "/advrestore-history"));
        ASSERT_TRUE(QFile::link(elsewhere, blocked + "/advrestore-history"));
        const Result linked = cli({"run", blocked});
        EXPECT_EQ(linked.code, SystemFailed) << linked.err.toStdString();
        EXPECT_TRUE(linked.err.contains("is a symbolic link; remove it")) << linked.err.toStdString();
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        EXPECT_EQ(readFile(blocked + "/" + ScheduleFile) + readFile(blocked + "/" + ArchiveFile), before);

        // The record's folder keeps the database folder's group bit, as its files keep its group.
        ASSERT_TRUE(QFile::remove(blocked + "/advrestore-history"));
        ASSERT_EQ(::chmod(QFile::encodeName(blocked).constData(), 02775), 0);
        ASSERT_EQ(cli({"run", blocked}).code, Success);
        struct stat recordFolder
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(blocked + "/advrestore-history").constData(), &recordFolder), 0);
        EXPECT_EQ(recordFolder.st_mode & 07777, 02775u);

        // One that anyone may write, in a folder that only its group may, is no record of ours.
        ASSERT_EQ(::chmod(QFile::encodeName(blocked + "/advrestore-history").constData(), 0777), 0);
        const QByteArray repaired = readFile(blocked + "/" + ScheduleFile) + readFile(blocked + "/" + ArchiveFile);
        const Result open = cli({"run", blocked});
        EXPECT_EQ(open.code, SystemFailed) << open.err.toStdString();
        EXPECT_TRUE(open.err.contains("is not kept as the database folder is (anyone may write it"))
            << open.err.toStdString();
        EXPECT_EQ(readFile(blocked + "/" + ScheduleFile) + readFile(blocked + "/" + ArchiveFile), repaired);
#endif
    }
}

// A run on tables a run has just repaired finds nothing to change, and its report says so. A
// Paradox table keeps a blank name as the empty one, so a blank name there is no change to report.
TEST_F(CliFixture, ASecondRunReportsNoChange)
{
    for (const QString format : {"sqlite", "paradox"}) {
        SCOPED_TRACE(format.toStdString());
        const QString db = dir.filePath("again-" + format);
        ASSERT_EQ(cli({"demo", db, "--format", format, "--archive", "20000", "--schedule", "20000"}).code, Success);
        ASSERT_EQ(cli({"run", db}).code, Success);
        qint64 blankNames = 0;
        {
            auto store = openTableStore();
            const QString schedule = db + "/" + ScheduleFile;
            auto rows = store->select(Selection{schedule, {}, std::nullopt, {}, {"FName"}});
            while (rows->next())
                blankNames += isBlank(rows->value(0)) || rows->value(0) == Value(QString()) ? 1 : 0;
        }
        EXPECT_GT(blankNames, 0);
        const Result again = cli({"run", "--report", db + "-again.csv", db});
        ASSERT_EQ(again.code, Success) << again.err.toStdString();
        QFile report(db + "-again.csv");
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(report.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), 1);
        EXPECT_TRUE(RunRecord::history(db).front().lines.contains(QStringLiteral("Rows renumbered: 0")));
    }
}

// Undo in both formats: two runs taken back one after the other leave both tables as they were,
// row for row and in their order; a third finds nothing to undo. Once another program changed a
// row a run left, or its record was cut short, undo refuses and changes nothing.
TEST_F(CliFixture, UndoPutsBothTablesBack)
{
    for (const QString format : {"sqlite", "paradox"}) {
        SCOPED_TRACE(format.toStdString());
        const QString db = dir.filePath("undo-" + format);
        ASSERT_EQ(cli({"demo", db, "--format", format, "--archive", "3000", "--schedule", "3000", "--duplicates", "15",
                       "--misnumbered", "40", "--scattered"})
                      .code,
                  Success);
        const auto dumps = [&] {
            return cli({"dump", db + "/" + ScheduleFile}).out + cli({"dump", db + "/" + ArchiveFile}).out;
        };
        const QString before = dumps();
        ASSERT_EQ(cli({"run", db}).code, Success);
        const QString afterFirst = dumps();
        ASSERT_NE(afterFirst, before);
        ASSERT_EQ(cli({"run", db}).code, Success);
        const Result second = cli({"undo", db});
        EXPECT_EQ(second.code, Success) << second.err.toStdString();
        EXPECT_EQ(dumps(), afterFirst);
        const Result first = cli({"undo", db});
        EXPECT_EQ(first.code, Success) << first.err.toStdString();
        EXPECT_TRUE(first.out.contains("Rows put back into the archive:")) << first.out.toStdString();
        // Its progress in the terminal's style, a line per stage where the output is no terminal.
        for (const char* stage : {"Чтение журнала", "Проверка расписания", "Отмена изменений", "Сохранение"})
            EXPECT_TRUE(first.out.contains(QString::fromUtf8(stage) + "    0%")) << stage;
        EXPECT_EQ(dumps(), before);
        // Nothing left to undo is nothing to do, not a failure.
        const Result none = cli({"undo", db});
        EXPECT_EQ(none.code, Success);
        EXPECT_TRUE(none.out.contains("Nothing to undo: no run on ")) << none.out.toStdString();
        EXPECT_TRUE(none.err.isEmpty()) << none.err.toStdString();

        // Another program renames an advertisement whose number the run changed.
        ASSERT_EQ(cli({"run", db}).code, Success);
        const RunRecord::Entry run = RunRecord::history(db).front();
        ASSERT_EQ(cli({"history", db, "--report", db + "-changes.csv"}).code, Success);
        QFile changes(db + "-changes.csv");
        ASSERT_TRUE(changes.open(QIODevice::ReadOnly));
        QString renumbered;
        for (const QString& line : QString::fromUtf8(changes.readAll()).split(QStringLiteral("\r\n")))
            if (line.startsWith("renumbered;")) {
                renumbered = line;
                break;
            }
        ASSERT_FALSE(renumbered.isEmpty());
        const QStringList parts = renumbered.split(u';');
        {
            auto store = openTableStore();
            const QString schedule = db + "/" + ScheduleFile;
            const Fields& fields = store->fields(schedule);
            const int name = *findField(fields, "FName");
            const int number = *findField(fields, "FNumber");
            const int date = *findField(fields, "FDate");
            const int time = *findField(fields, "FTime");
            store->begin();
            auto rows = store->select(Selection{schedule, {}, std::nullopt, {}, {}});
            std::optional<RowId> target;
            while (!target && rows->next()) {
                if (rows->value(name) == Value(parts[5]) && rows->value(number) == Value(parts[9].toLongLong()) &&
                    recordDateTimeText(rows->value(date), false) == parts[3] &&
                    recordDateTimeText(rows->value(time), true) == parts[4])
                    target = rows->rowId();
            }
            rows.reset();
            ASSERT_TRUE(target);
            store->updateRow(schedule, *target, {{name, QStringLiteral("Renamed by the scheduler")}});
            store->commit();
        }
        const QString changed = dumps();
        const Result refused = cli({"undo", db});
        EXPECT_EQ(refused.code, NeedsAPerson);
        EXPECT_TRUE(refused.err.contains("was changed after the run of " + run.name)) << refused.err.toStdString();
        EXPECT_EQ(dumps(), changed);

        // A record cut short is never taken for one.
        QFile log(run.changes);
        ASSERT_TRUE(log.resize(log.size() - 5));
        const Result damaged = cli({"undo", db});
        EXPECT_EQ(damaged.code, NeedsAPerson);
        EXPECT_TRUE(damaged.err.contains("incomplete or damaged")) << damaged.err.toStdString();
        EXPECT_EQ(dumps(), changed);
    }
}

// A record written by an earlier version, in its longer form, still gives its report byte for byte
// as that version wrote it, and still takes its run back.
TEST_F(CliFixture, RecordOfAnEarlierVersion)
{
    const QString from = QStringLiteral(ADVRESTORE_TEST_DATA "/record-version-4");
    const QString db = dir.filePath("earlier");
    ASSERT_TRUE(QDir().mkpath(db));
    for (const QString& name : {"AdvBlock.db", "AdvStore.db", "advrestore-history"}) {
        const QFileInfo source(from + "/" + name);
        if (source.isDir()) {
            ASSERT_TRUE(QDir().mkpath(db + "/" + name));
            for (const QFileInfo& file : QDir(source.filePath()).entryInfoList(QDir::Files))
                ASSERT_TRUE(QFile::copy(file.filePath(), db + "/" + name + "/" + file.fileName()));
        } else {
            ASSERT_TRUE(QFile::copy(source.filePath(), db + "/" + name));
        }
    }
    const auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_EQ(cli({"history", db, "--report", db + "-report.csv"}).code, Success);
    EXPECT_EQ(bytes(db + "-report.csv"), bytes(from + "/expected-report.csv"));
    const Result undo = cli({"undo", db});
    ASSERT_EQ(undo.code, Success) << undo.err.toStdString();
    EXPECT_EQ((cli({"dump", db + "/" + ScheduleFile}).out + cli({"dump", db + "/" + ArchiveFile}).out).toUtf8(),
              bytes(from + "/expected-after-undo.csv"));
}

// Undo beside the office's programs: rows another program added since stay, also one that took an
// identity the run had freed (the row put back then gets a new one, and undo says which); a change
// to any field of a row the run left, not only the seven it works on, makes undo refuse.
TEST_F(CliFixture, UndoBesideOtherPrograms)
{
    enum class Edit { ArchiveRowAdded, ScheduleRowAdded, OtherFieldOfAMovedRowChanged };
    struct Case
    {
        const char* name;
        Edit edit;
    } cases[] = {
        {"a row added to the archive", Edit::ArchiveRowAdded},
        {"a row added to the schedule", Edit::ScheduleRowAdded},
        {"FClient of a moved row changed", Edit::OtherFieldOfAMovedRowChanged},
    };
    for (const QString format : {"sqlite", "paradox"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(format.toStdString() + ", " + c.name);
            const QString db = dir.filePath(format + "-" + QString::number(static_cast<int>(c.edit)));
            ASSERT_EQ(cli({"demo", db, "--format", format, "--archive", "2000", "--schedule", "2000"}).code, Success);
            const auto lines = [&](const QString& file) {
                QStringList rows = cli({"dump", db + "/" + file}).out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
                rows.removeFirst(); // the names of the fields
                return rows;
            };
            const QStringList scheduleBefore = lines(ScheduleFile);
            const QStringList archiveBefore = lines(ArchiveFile);
            ASSERT_EQ(cli({"run", db}).code, Success);

            const QString foreignName = QStringLiteral("Written by the office");
            {
                auto store = openTableStore();
                const QString table = db + "/" + (c.edit == Edit::ArchiveRowAdded ? ArchiveFile : ScheduleFile);
                const Fields& fields = store->fields(table);
                store->begin();
                RowValues last;
                RowId lastRow = -1;
                {
                    auto rows = store->select(Selection{table, {}, std::nullopt, {}, {}});
                    while (rows->next()) {
                        lastRow = rows->rowId();
                        last.clear();
                        for (int f = 0; f < static_cast<int>(fields.size()); ++f)
                            if (!fields[static_cast<std::size_t>(f)].rowIdentity)
                                last.push_back({f, rows->value(f)});
                    }
                }
                const int client = *findField(fields, "FClient");
                if (c.edit == Edit::OtherFieldOfAMovedRowChanged) {
                    // The schedule's last row is one the run added.
                    store->updateRow(table, lastRow, {{client, foreignName}});
                } else {
                    for (FieldValue& value : last)
                        if (value.field == client)
                            value.value = foreignName;
                    store->insert(table, last);
                }
                store->commit();
            }
            const QStringList scheduleEdited = lines(ScheduleFile);
            const QStringList archiveEdited = lines(ArchiveFile);
            const Result undo = cli({"undo", db});
            if (c.edit == Edit::OtherFieldOfAMovedRowChanged) {
                EXPECT_EQ(undo.code, NeedsAPerson);
                EXPECT_TRUE(undo.err.contains("was changed after the run of ")) << undo.err.toStdString();
                EXPECT_EQ(lines(ScheduleFile), scheduleEdited);
                EXPECT_EQ(lines(ArchiveFile), archiveEdited);
                continue;
            }
            ASSERT_EQ(undo.code, Success) << undo.err.toStdString();
            // Every row as before the run, and the other program's row besides.
            const QStringList edited = c.edit == Edit::ArchiveRowAdded ? archiveBefore : scheduleBefore;
            QStringList now = lines(c.edit == Edit::ArchiveRowAdded ? ArchiveFile : ScheduleFile);
            EXPECT_EQ(now.size(), edited.size() + 1);
            EXPECT_EQ(now.filter(foreignName).size(), 1);
            EXPECT_EQ(lines(c.edit == Edit::ArchiveRowAdded ? ScheduleFile : ArchiveFile),
                      c.edit == Edit::ArchiveRowAdded ? scheduleBefore : archiveBefore);
            const auto withoutIdentity = [](QStringList rows) {
                for (QString& row : rows)
                    row = row.section(u',', 1);
                rows.sort();
                return rows;
            };
            QStringList expected = withoutIdentity(edited);
            expected << withoutIdentity(now.filter(foreignName));
            expected.sort();
            EXPECT_EQ(withoutIdentity(now), expected);
            if (format == "sqlite" && c.edit == Edit::ArchiveRowAdded) {
                EXPECT_TRUE(undo.out.contains("is back as the row")) << undo.out.toStdString();
            }
        }
    }
}

// A row that cannot go back because another program's row holds its unique key now: undo refuses,
// naming both rows, and changes nothing.
TEST_F(CliFixture, UndoRefusesARowWhoseUniqueKeyIsTaken)
{
    const QString db = dir.filePath("unique");
    const QString row = QStringLiteral("INSERT INTO AdvStore (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, "
                                       "FTime) VALUES (1, 1, 1, 1, '%1', %2, 0.5);");
    createTables(db, QString(), row.arg("Kept").arg(46300) + row.arg("Moved").arg(46400));
    execSql(db + "/" + ArchiveFile, "CREATE UNIQUE INDEX AdvStoreSpot ON AdvStore (FName, FDate, FTime)");
    ASSERT_EQ(cli({"run", db}).code, Success);
    execSql(db + "/" + ArchiveFile, row.arg("Moved").arg(46400));
    const QStringList archive = dumpTable(db + "/" + ArchiveFile, "AdvStore");
    const QStringList schedule = dumpTable(db + "/" + ScheduleFile, "AdvBlock");
    const Result undo = cli({"undo", db});
    EXPECT_EQ(undo.code, NeedsAPerson);
    // The other program's row took the rowid the run had freed.
    EXPECT_TRUE(undo.err.startsWith(native(db + "/" + ArchiveFile) + ": the row 2 that the run of "))
        << undo.err.toStdString();
    EXPECT_TRUE(undo.err.contains("the row would share the unique key FName \"Moved\", FDate 46400, FTime 0.5 with "
                                  "the row 2, which another program wrote since"))
        << undo.err.toStdString();
    EXPECT_FALSE(undo.err.contains("constraint")) << undo.err.toStdString();
    EXPECT_EQ(dumpTable(db + "/" + ArchiveFile, "AdvStore"), archive);
    EXPECT_EQ(dumpTable(db + "/" + ScheduleFile, "AdvBlock"), schedule);
}

// Record files that another user of the folder planted or damaged: read as hostile input, they are
// refused as damaged (exit 65), naming the file; nothing waits on them, nothing aborts.
TEST_F(CliFixture, PlantedRecordFilesAreRefused)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "pipes and device links planted in a folder are POSIX";
#else
    const QString db = dir.filePath("planted");
    ASSERT_EQ(cli({"demo", db, "--archive", "500", "--schedule", "500"}).code, Success);
    ASSERT_EQ(cli({"run", db}).code, Success);
    const RunRecord::Entry run = RunRecord::history(db).front();
    const QByteArray log = [&] {
        QFile file(run.changes);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> plant;
        const char* says = "";
    } cases[] = {
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"a link to an endless device", [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); }},
        {"20 GB of nothing",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(qint64{20} << 30));
         }},
        {"20 GB of nothing after a record's beginning",
         [&](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(log.left(9));
             ASSERT_TRUE(file.resize(qint64{20} << 30));
         }},
        {"cut short",
         [&](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(log.left(log.size() / 2));
         }},
        // Whole, with its checksum, and a text that says it is longer than the file.
        {"forged counts",
         [](const QString& path) {
             QFile forged(QStringLiteral(ADVRESTORE_FUZZ_REGRESSIONS "/record/text-count-past-its-end"));
             ASSERT_TRUE(forged.open(QIODevice::ReadOnly));
             const QByteArray bytes = forged.readAll();
             const Hash128::Digest checksum = hash128(bytes.constData(), static_cast<std::size_t>(bytes.size()));
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(bytes);
             file.write(checksum.data(), static_cast<qint64>(checksum.size()));
         },
         "the record of the run ends early"}};
    const auto cliProcess = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(ADVRESTORE_CLI), arguments);
        const bool ended = process.waitForFinished(30000);
        if (!ended)
            process.kill();
        process.waitForFinished();
        return std::pair{ended ? process.exitCode() : -1, QString::fromUtf8(process.readAllStandardError())};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(run.changes);
        c.plant(run.changes);
        for (const QStringList& command :
             {QStringList{"undo", db}, QStringList{"history", db, "--report", dir.filePath("report.csv")}}) {
            const auto [code, err] = cliProcess(command);
            EXPECT_EQ(code, NeedsAPerson) << command.front().toStdString() << ": " << err.toStdString();
            EXPECT_TRUE(err.contains(native(run.changes))) << err.toStdString();
            EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << err.toStdString();
        }
    }
    // A summary of 20 GB lists as a run like any other.
    QFile::remove(run.changes);
    {
        QFile summary(run.summary);
        ASSERT_TRUE(summary.open(QIODevice::ReadWrite));
        ASSERT_TRUE(summary.resize(qint64{20} << 30));
    }
    const auto [code, err] = cliProcess({"history", db});
    EXPECT_EQ(code, Success) << err.toStdString();
#endif
}

// A run stopped between its commit and the naming of its record leaves NAME.pending.*: undo takes
// such a run back when the tables hold what it left, and drops the record when they hold none of
// it (the run stopped before its commit).
TEST_F(CliFixture, UndoOfARunStoppedAtItsCommit)
{
    for (const QString format : {"sqlite", "paradox"}) {
        SCOPED_TRACE(format.toStdString());
        const QString db = dir.filePath("pending-" + format);
        ASSERT_EQ(
            cli({"demo", db, "--format", format, "--archive", "3000", "--schedule", "3000", "--duplicates", "15"}).code,
            Success);
        const auto tablesOf = [&] {
            return cli({"dump", db + "/" + ScheduleFile}).out + cli({"dump", db + "/" + ArchiveFile}).out;
        };
        // Stopped before its record was renamed, or between the renames of its two files (its
        // changes renamed first).
        const auto stop = [&](const RunRecord::Entry& run, bool summaryOnly) {
            const QDir history = QFileInfo(run.summary).dir();
            for (const QString suffix : {".changes", ".txt"}) {
                if (!summaryOnly || suffix == ".txt") {
                    ASSERT_TRUE(QFile::rename(history.filePath(run.name + suffix),
                                              history.filePath(run.name + ".pending" + suffix)));
                }
            }
        };
        const QString before = tablesOf();
        for (const QString& file : {ScheduleFile, ArchiveFile})
            ASSERT_TRUE(QFile::copy(db + "/" + file, db + "-" + file));

        // Committed: taken back.
        for (const bool summaryOnly : {false, true}) {
            ASSERT_EQ(cli({"run", db}).code, Success);
            stop(RunRecord::history(db).front(), summaryOnly);
            EXPECT_TRUE(RunRecord::history(db).front().interrupted);
            EXPECT_TRUE(QFile::exists(RunRecord::history(db).front().changes));
            const Result undo = cli({"undo", db});
            EXPECT_EQ(undo.code, Success) << undo.err.toStdString();
            EXPECT_EQ(tablesOf(), before);
        }

        // An undo stopped at its commit: one that did not commit is done by the next undo; one that
        // did is found so, and the next undo finds nothing left.
        for (const bool undoCommitted : {false, true}) {
            SCOPED_TRACE(undoCommitted ? "undo committed" : "undo not committed");
            ASSERT_EQ(cli({"run", db}).code, Success);
            const QString afterRun = tablesOf();
            const RunRecord::Entry run = RunRecord::history(db).front();
            const QDir history = QFileInfo(run.summary).dir();
            if (undoCommitted) {
                ASSERT_EQ(cli({"undo", db}).code, Success);
                ASSERT_TRUE(QFile::rename(history.filePath(run.name + ".undone.txt"),
                                          history.filePath(run.name + ".undoing.txt")));
            } else {
                ASSERT_TRUE(QFile::rename(run.summary, history.filePath(run.name + ".undoing.txt")));
                EXPECT_EQ(tablesOf(), afterRun);
            }
            EXPECT_TRUE(RunRecord::history(db).front().undoing);
            const Result undo = cli({"undo", db});
            EXPECT_EQ(undo.code, Success) << undo.err.toStdString();
            EXPECT_EQ(undo.out.contains("Nothing to undo: "), undoCommitted) << undo.out.toStdString();
            EXPECT_EQ(tablesOf(), before);
            EXPECT_TRUE(RunRecord::history(db).front().undone);
        }

        // Not committed: the tables as before the run, and its record goes.
        ASSERT_EQ(cli({"run", db}).code, Success);
        stop(RunRecord::history(db).front(), false);
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            ASSERT_TRUE(QFile::remove(db + "/" + file));
            ASSERT_TRUE(QFile::copy(db + "-" + file, db + "/" + file));
        }
        const Result none = cli({"undo", db});
        EXPECT_EQ(none.code, Success);
        EXPECT_TRUE(none.out.contains("Nothing to undo: ")) << none.err.toStdString() << none.out.toStdString();
        EXPECT_EQ(tablesOf(), before);
        const auto runs = RunRecord::history(db);
        EXPECT_TRUE(
            std::none_of(runs.begin(), runs.end(), [](const RunRecord::Entry& run) { return run.interrupted; }));
    }
}

// dump: the field names and the rows by default; the types line with --types; with --excel a byte
// order mark and the locale's list separator (Russian: a semicolon); progress on the error stream
// only where that is a terminal, never in the data.
TEST_F(CliFixture, DumpStyles)
{
    createTables(folder(), "INSERT INTO AdvBlock VALUES (1, 2, 0, 0, 'a;b', 46000, 0.5);", QString());
    const QString table = folder() + "/" + ScheduleFile;
    const QString names = "FDayOfWeek,FNumber,FOrder,FYearOrder,FName,FDate,FTime";
    const QString row = "1,2,0,0,a;b,2025-12-09,12:00:00.000";
    struct Case
    {
        QStringList options;
        QString expected;
    } cases[] = {
        {{}, names + "\r\n" + row + "\r\n"},
        {{"--types"}, names + "\r\nINTEGER,INTEGER,INTEGER,INTEGER,TEXT,REAL,REAL\r\n" + row + "\r\n"},
        {{"--excel"},
         QChar(0xFEFF) + QString(names).replace(u',', u';') + "\r\n1;2;0;0;\"a;b\";2025-12-09;12:00:00.000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(u' ').toStdString());
        const Result dump = cli(QStringList{"dump"} + c.options + QStringList{table});
        EXPECT_EQ(dump.code, Success) << dump.err.toStdString();
        EXPECT_EQ(dump.out, c.expected);
        EXPECT_TRUE(dump.err.isEmpty()) << dump.err.toStdString();
    }
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    CliApp app(outStream, errStream, clock, settingsOf("ru_RU"), false);
    app.setErrorTerminal(true);
    ASSERT_EQ(app.exec({"dump", table}), Success);
    outStream.flush();
    errStream.flush();
    EXPECT_EQ(out, names + "\r\n" + row + "\r\n");
    EXPECT_TRUE(err.startsWith("\r\033[KDumping " + table)) << err.toStdString();
    EXPECT_TRUE(err.endsWith("\r\033[K")) << err.toStdString();
}

// A mistake on the command line of a job that names a log is logged with its exit code, wherever
// the parser stops: an unknown option, a wrong value, one the command finds, a missing argument.
TEST_F(CliFixture, CommandLineMistakesGoIntoTheLog)
{
    const QString log = dir.filePath("job.log");
    struct Case
    {
        QStringList arguments;
        QString logged;
    } cases[] = {
        {{"run", "--wiat", "60", "--log", log, folder()}, "exit 64: run has no option \"wiat\"."},
        {{"run", "--wait", "soon", "--log=" + log, folder()}, "exit 64: --wait takes a number of seconds"},
        {{"demo", "--duplicates", "200", "--log", log, folder()}, "exit 64: --duplicates takes a percent"},
        {{"undo", "--log", log}, "exit 64: undo takes FOLDER."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QFile::remove(log);
        EXPECT_EQ(cli(c.arguments).code, UsageError);
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString line = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(line.contains("  " + c.arguments.front() + " ")) << line.toStdString();
        EXPECT_TRUE(line.contains(c.logged)) << line.toStdString();
    }
}

TEST_F(CliFixture, FailuresAndTheirExitCodes)
{
    const Result missing = cli({"run", dir.filePath("nowhere")});
    EXPECT_EQ(missing.code, FolderMissing);
    EXPECT_EQ(missing.err, "Путь " + WithTrailingBackslash(dir.filePath("nowhere")) + " не найден!\n");

    QDir().mkpath(folder());
    createTables(folder(), "INSERT INTO AdvBlock VALUES (1, 2, 0, 0, 'a', 46000, 0.5);", QString());
    QFile::remove(folder() + "/" + ArchiveFile);
    const QStringList before = dumpTable(folder() + "/" + ScheduleFile, "AdvBlock");
    const Result failed = cli({"run", folder()});
    EXPECT_EQ(failed.code, NeedsAPerson);
    EXPECT_EQ(failed.err, "Table file " + native(folder() + "/AdvStore.db") + " not found.\n");
    EXPECT_EQ(dumpTable(folder() + "/" + ScheduleFile, "AdvBlock"), before);

    // A stored value of another type than its field's needs a person too, and changes nothing.
    createTables(dir.filePath("typed"), "INSERT INTO AdvBlock VALUES (1, 2, 0, 0, 'a', 'yesterday', 0.5);", QString());
    const QStringList typedBefore = dumpTable(dir.filePath("typed/AdvBlock.db"), "AdvBlock");
    const Result typed = cli({"run", dir.filePath("typed")});
    EXPECT_EQ(typed.code, NeedsAPerson);
    EXPECT_EQ(typed.err, "Field FDate of table " + native(dir.filePath("typed/AdvBlock.db")) +
                             " holds \"yesterday\", which is not a date-time.\n");
    EXPECT_EQ(dumpTable(dir.filePath("typed/AdvBlock.db"), "AdvBlock"), typedBefore);
    // A refused run leaves no record, nor the folder it made for one.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("typed/advrestore-history")));

    // A carried field that holds no whole number needs a person as much as the number does.
    for (const char* values : {"(1, 2, 1.5, 0, 'a', 46000, 0.5)", "(1, 1.5, 0, 0, 'a', 46000, 0.5)"}) {
        SCOPED_TRACE(values);
        const QString at = dir.filePath(QStringLiteral("carried-%1").arg(qHash(QString::fromLatin1(values))));
        createTables(at, QStringLiteral("INSERT INTO AdvBlock VALUES %1;").arg(values), QString());
        const Result carried = cli({"run", at});
        EXPECT_EQ(carried.code, NeedsAPerson) << carried.err.toStdString();
        EXPECT_TRUE(carried.err.contains("which is not a 32-bit whole number")) << carried.err.toStdString();
    }

    // Day counts beyond the calendar, and values no number is, are no dates either.
    for (const char* date : {"9e999", "-9e999", "1e300", "3000000", "-700000"}) {
        SCOPED_TRACE(date);
        const QString at = dir.filePath(QStringLiteral("date-%1").arg(date));
        createTables(at, QStringLiteral("INSERT INTO AdvBlock VALUES (1, 2, 0, 0, 'a', %1, 0.5);").arg(date),
                     QString());
        const Result outOfRange = cli({"run", at});
        EXPECT_EQ(outOfRange.code, NeedsAPerson);
        EXPECT_TRUE(outOfRange.err.startsWith("Field FDate of table " + native(at + "/AdvBlock.db") + " holds "))
            << outOfRange.err.toStdString();
        EXPECT_TRUE(outOfRange.err.endsWith(", which is not a date-time.\n")) << outOfRange.err.toStdString();
    }

    // A failure of another kind than a store error is reported the same way.
    createTables(dir.filePath("other"), "INSERT INTO AdvBlock VALUES (1, 2, 0, 0, 'a', 46000, 0.5);", QString());
    const QStringList otherBefore = dumpTable(dir.filePath("other/AdvBlock.db"), "AdvBlock");
    const Result other = cli({"run", dir.filePath("other")}, [](const char* step) {
        if (std::string_view(step) == "update")
            throw std::runtime_error("logic went wrong");
    });
    EXPECT_EQ(other.code, Failure);
    EXPECT_EQ(other.err, "logic went wrong.\n");
    EXPECT_EQ(dumpTable(dir.filePath("other/AdvBlock.db"), "AdvBlock"), otherBefore);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("other/advrestore-history")));

    const Result exists = cli({"demo", folder()});
    EXPECT_EQ(exists.code, Failure);
    EXPECT_EQ(exists.err, native(folder() + "/AdvBlock.db") + " already exists; use --force to replace it.\n");
    EXPECT_EQ(cli({"demo", folder(), "--force", "--archive", "10", "--schedule", "10"}).code, Success);
}

// Every kind of failure, raised in the middle of each writing command, comes out of the terminal
// program as the exit code the README gives it, with its message and with the tables as they were.
TEST_F(CliFixture, EveryKindOfFailureHasItsExitCode)
{
    using Kind = StoreError::Kind;
    const struct
    {
        const char* what;
        std::function<void()> raise;
        int code;
    } cases[] = {
        {"in use", [] { throw StoreError(Kind::InUse, "x"); }, Busy},
        {"changed elsewhere", [] { throw StoreError(Kind::ChangedElsewhere, "x"); }, Busy},
        {"not found", [] { throw StoreError(Kind::NotFound, "x"); }, NeedsAPerson},
        {"read-only", [] { throw StoreError(Kind::ReadOnly, "x"); }, NeedsAPerson},
        {"cannot read", [] { throw StoreError(Kind::CannotRead, "x"); }, NeedsAPerson},
        {"damaged", [] { throw StoreError(Kind::Damaged, "x"); }, NeedsAPerson},
        {"key violation", [] { throw StoreError(Kind::KeyViolation, "x"); }, NeedsAPerson},
        {"invalid value", [] { throw StoreError(Kind::InvalidValue, "x"); }, NeedsAPerson},
        {"unsupported", [] { throw StoreError(Kind::Unsupported, "x"); }, NeedsAPerson},
        {"disk full", [] { throw StoreError(Kind::DiskFull, "x"); }, SystemFailed},
        {"cannot write", [] { throw StoreError(Kind::CannotWrite, "x"); }, SystemFailed},
        {"no memory", [] { throw std::bad_alloc(); }, SystemFailed},
        {"another kind", [] { throw StoreError(Kind::Other, "x"); }, Failure},
        {"no store error", [] { throw std::logic_error("x"); }, Failure},
    };
    const auto readFile = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString db = dir.filePath("kinds");
    ASSERT_EQ(cli({"demo", db, "--archive", "50", "--schedule", "50"}).code, Success);
    const QByteArray before = readFile(db + "/" + ScheduleFile) + readFile(db + "/" + ArchiveFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* step : {"begin", "update", "commit"}) {
            const Result failed = cli({"run", db}, [&](const char* at) {
                if (std::string_view(at) == step)
                    c.raise();
            });
            EXPECT_EQ(failed.code, c.code) << step;
            EXPECT_FALSE(failed.err.isEmpty());
            EXPECT_EQ(readFile(db + "/" + ScheduleFile) + readFile(db + "/" + ArchiveFile), before);
        }
    }
    // Failures the system reports, each of its kind, end to end.
    const QString other = dir.filePath("other-format");
    ASSERT_EQ(cli({"demo", other, "--format", "paradox", "--archive", "10", "--schedule", "10"}).code, Success);
    ASSERT_TRUE(QFile::remove(other + "/" + ArchiveFile));
    ASSERT_TRUE(QFile::copy(db + "/" + ArchiveFile, other + "/" + ArchiveFile));
    const Result mixed = cli({"run", other});
    EXPECT_EQ(mixed.code, NeedsAPerson) << mixed.err.toStdString();
    EXPECT_TRUE(mixed.err.contains("the tables must share one format")) << mixed.err.toStdString();

    const QString notATable = dir.filePath("not-a-table");
    QDir().mkpath(notATable);
    {
        QFile file(notATable + "/" + ScheduleFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("SQLite format 3") + QByteArray(4096, '\x5A'));
    }
    ASSERT_TRUE(QFile::copy(db + "/" + ArchiveFile, notATable + "/" + ArchiveFile));
    const Result damaged = cli({"run", notATable});
    EXPECT_EQ(damaged.code, NeedsAPerson) << damaged.err.toStdString();
    EXPECT_TRUE(damaged.err.contains(native(notATable + "/" + ScheduleFile))) << damaged.err.toStdString();

    // Nothing to undo is no failure: a scheduled undo that finds nothing calls nobody.
    const QString fresh = dir.filePath("fresh");
    ASSERT_EQ(cli({"demo", fresh, "--archive", "10", "--schedule", "10"}).code, Success);
    const Result nothing = cli({"undo", fresh});
    EXPECT_EQ(nothing.code, Success) << nothing.err.toStdString();
    EXPECT_TRUE(nothing.out.contains("Nothing to undo")) << nothing.out.toStdString();
    const Result noReport = cli({"history", fresh, "--report", dir.filePath("none.csv")});
    EXPECT_EQ(noReport.code, Success) << noReport.err.toStdString();
    EXPECT_TRUE(noReport.out.startsWith("No run is recorded in")) << noReport.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.csv")));
    EXPECT_EQ(cli({"history", fresh, "--report", dir.filePath("none.csv"), "--run", "2020-01-01_00-00-00-000"}).code,
              NeedsAPerson);
}

// Output that cannot be written (a full disk) is a failure of the system, whatever the command.
TEST_F(CliFixture, OutputThatCannotBeWrittenFails)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "no full device to write to";
#else
    const QString db = dir.filePath("full");
    ASSERT_EQ(cli({"demo", db, "--archive", "300", "--schedule", "300"}).code, Success);
    for (const QStringList& command : {QStringList{"dump", db + "/" + ScheduleFile}, QStringList{"history", db},
                                       QStringList{"run", "--dry-run", db}}) {
        SCOPED_TRACE(command.join(u' ').toStdString());
        QProcess process;
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(ADVRESTORE_CLI), command);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), SystemFailed);
        EXPECT_TRUE(process.readAllStandardError().startsWith("The output could not be written: "));
    }
#endif
}

// The rates and times of a run's output, which differ from run to run, as "R" and "T".
QString steady(QString text)
{
    static const QRegularExpression rate(QStringLiteral("\\d+ (rows/s|строк/с)  \\d+\\.\\d (s|с)"));
    static const QRegularExpression taken(QStringLiteral("\\d+\\.\\d\\d (s|с)\\n"));
    static const QRegularExpression elapsed(QStringLiteral("\\d+\\.\\d (s|с)\\n"));
    text.replace(rate, QStringLiteral("R \\1  T \\2"));
    text.replace(taken, QStringLiteral("T \\1\n"));
    text.replace(elapsed, QStringLiteral("T \\1\n"));
    return text;
}

class CliLanguages : public CliFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    // Translations need the application object.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "cli_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        if (std::string_view(GetParam()) == "ru")
            ASSERT_TRUE(CliApp::installTranslation(translator, QLocale(QLocale::Russian, QLocale::Russia)));
        else // no translation for English: the program's own texts are English
            ASSERT_FALSE(CliApp::installTranslation(translator, QLocale(QLocale::English, QLocale::UnitedStates)));
    }
    void TearDown() override { QCoreApplication::removeTranslator(&translator); }

    bool russian() const { return std::string_view(GetParam()) == "ru"; }
    QTranslator translator;
};

// The whole output of each command, in the language of the locale; the run's designed texts (its
// phases, "Перенос выполнен") stay Russian in both.
TEST_P(CliLanguages, WholeOutputOfEachCommand)
{
    FixedClock at{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    const QString shown = native(QDir(folder()).absolutePath());
    const Result demo = cli({"demo", folder(), "--archive", "40", "--schedule", "30", "--seed", "7"}, {}, &at);
    EXPECT_EQ(demo.code, Success);
    EXPECT_EQ(demo.err, "");
    const QString writing = russian() ? "Запись демонстрационных таблиц" : "Writing the demo tables";
    const QString seconds = russian() ? "  T с\n" : "  T s\n";
    EXPECT_EQ(steady(demo.out),
              writing + "    0%" + seconds + writing + "  100%" + seconds +
                  (russian() ? "Демонстрационная база записана в " + shown + ": строк расписания 30, строк архива 40.\n"
                             : "Demo database written to " + shown + ": 30 schedule rows, 40 archive rows.\n"));

    const Result run = cli({"run", folder()}, {}, &at);
    EXPECT_EQ(run.code, Success);
    EXPECT_EQ(run.err, "");
    const QString progress = russian() ? QStringLiteral("  R строк/с  T с\n") : QStringLiteral("  R rows/s  T s\n");
    // The copy's progress goes by the archive's rows read: the first row it copies is its 31st of 40.
    QString expected = QStringLiteral("Перенос данных    0%") + progress + "Перенос данных   76%" + progress +
                       "Удаление истории    0%" + progress + "Удаление дублей. Загрузка    0%" + progress;
    // One line per tenth of the 30 dates.
    const char* dates[] = {"20.02.2027    0", "23.02.2027   10", "26.02.2027   20", "01.03.2027   30",
                           "04.03.2027   40", "07.03.2027   50", "10.03.2027   60", "13.03.2027   70",
                           "16.03.2027   80", "19.03.2027   90"};
    for (const char* date : dates)
        expected += QStringLiteral("Удаление дублей ") + QString::fromUtf8(date) + u'%' + progress;
    expected +=
        "Запись изменений    0%" + progress + "Запись изменений  100%" + progress + "Сохранение    0%" + progress;
    expected += russian() ? "Перенос в " + native(WithTrailingBackslash(folder())) +
                                "\n"
                                "  Строк возвращено из архива:             10\n"
                                "  Строк истории удалено:                  10\n"
                                "  Дат обработано:                         30\n"
                                "  Повторов удалено:                       0\n"
                                "    из них совпали только после обрезки:  0\n"
                                "  Строк перенумеровано:                   2\n"
                                "  Названий обрезано до 64 символов:       5\n"
                                "  Других значений исправлено:             0\n"
                                "  Затрачено времени:                      T с\n"
                                "  Запись о переносе:                      "
                          : "Run on " + native(WithTrailingBackslash(folder())) +
                                "\n"
                                "  Rows restored from the archive:    10\n"
                                "  History rows deleted:              10\n"
                                "  Dates processed:                   30\n"
                                "  Duplicates removed:                0\n"
                                "    of them the same only once cut:  0\n"
                                "  Rows renumbered:                   2\n"
                                "  Names cut to 64 characters:        5\n"
                                "  Other values normalised:           0\n"
                                "  Time taken:                        T s\n"
                                "  Record of the run:                 ";
    const auto runs = RunRecord::history(folder());
    ASSERT_EQ(runs.size(), 1u);
    expected += native(runs[0].summary) + u'\n';
    expected += QStringLiteral("Перенос выполнен\n");
    EXPECT_EQ(steady(run.out), expected);

    const Result dump = cli({"dump", folder() + "/" + ArchiveFile});
    EXPECT_EQ(dump.code, Success);
    QStringList lines = dump.out.split("\r\n");
    // The names, the 30 archive rows the run left, and the empty text after the last line end.
    EXPECT_EQ(lines.size(), 1 + 30 + 1) << dump.out.toStdString();
    EXPECT_EQ(lines.value(0), "FId,FDayOfWeek,FNumber,FOrder,FYearOrder,FName,FDate,FTime,FDuration,FClient");
}

// Help and mistakes on the command line: the program's and each command's help, made from their
// declarations; a mistake names itself and shows the help that applies, with exit code 64.
// What every program shows is in the language of the locale too: the report's headers and kinds of
// change, and the common errors (here a folder another advrestore holds).
TEST_P(CliLanguages, ReportAndErrors)
{
    ASSERT_EQ(cli({"demo", folder(), "--archive", "40", "--schedule", "30"}).code, Success);
    const QString report = dir.filePath("report.csv");
    ASSERT_EQ(cli({"run", folder(), "--report", report}).code, Success);
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.value(0), russian() ? QStringLiteral("изменение;таблица;строка;FDate;FTime;FName;FNumber до;"
                                                         "поле;было;стало;строка расписания")
                                        : QStringLiteral("change;table;row;FDate;FTime;FName;FNumber before;"
                                                         "field;before;after;schedule row"));
    EXPECT_TRUE(lines.value(1).startsWith(russian() ? "перенесена из архива;" : "moved from the archive;"))
        << lines.value(1).toStdString();
    // The record keeps its summary in English; history shows it in the language of the locale.
    const Result history = cli({"history", folder()});
    const QStringList shownLines =
        russian() ? QStringList{"\n  Строк возвращено из архива: 10\n",
                                "\n    из них совпали только после обрезки названий до 64 символов: "}
                  : QStringList{"\n  Rows restored from the archive: 10\n",
                                "\n    of them the same only once names are cut to 64 characters: "};
    for (const QString& line : shownLines)
        EXPECT_TRUE(history.out.contains(line)) << history.out.toStdString();

    FolderLock held;
    held.acquire(folder(), folder() + "/" + ScheduleFile);
    const Result busy = cli({"run", "--wait", "0", folder()});
    EXPECT_EQ(busy.code, Busy);
    EXPECT_TRUE(busy.err.contains(russian() ? "занят другой программой: с папкой работает другой advrestore"
                                            : "is in use by another program: another advrestore works on the folder"))
        << busy.err.toStdString();
    held.release();

    // The detailed errors too: a record cut short, a Paradox table cut short.
    const RunRecord::Entry recorded = RunRecord::history(folder()).front();
    QFile record(recorded.changes);
    ASSERT_TRUE(record.resize(record.size() - 5));
    const Result undo = cli({"undo", folder()});
    EXPECT_EQ(undo.code, NeedsAPerson);
    EXPECT_TRUE(undo.err.contains(russian() ? "журнал прогона неполон или повреждён"
                                            : "the record of the run is incomplete or damaged"))
        << undo.err.toStdString();
    const QString paradox = dir.filePath("paradox");
    ASSERT_EQ(cli({"demo", paradox, "--format", "paradox", "--archive", "400", "--schedule", "30"}).code, Success);
    QFile archive(paradox + "/" + ArchiveFile);
    ASSERT_TRUE(archive.resize(3000));
    const Result cut = cli({"run", paradox});
    EXPECT_EQ(cut.code, NeedsAPerson);
    EXPECT_TRUE(cut.err.contains(russian() ? "блоков, а в файле 1" : "blocks but the file holds 1"))
        << cut.err.toStdString();
}

TEST_P(CliLanguages, CommandLine)
{
    const Result help = cli({"--help"});
    EXPECT_EQ(help.code, Success);
    EXPECT_EQ(help.out,
              russian()
                  ? QStringLiteral("advrestore-cli " ADVRESTORE_VERSION
                                   ": восстанавливает базу данных рекламы вещательной станции.\n\n"
                                   "Вызов: advrestore-cli COMMAND [options] ARGUMENT\n"
                                   "Параметры каждой команды: advrestore-cli COMMAND --help\n\n"
                                   "Команды:\n"
                                   "  run      весь перенос, с ходом процесса и итогами\n"
                                   "  demo     записывает демонстрационную базу (без --force не перезаписывает)\n"
                                   "  dump     выводит таблицу (SQLite или Paradox) в виде CSV\n"
                                   "  history  перечисляет записанные переносы папки\n"
                                   "  undo     отменяет последний записанный перенос папки\n"
                                   "  check    проверяет таблицы папки, ничего не меняя\n\n"
                                   "Параметры:\n"
                                   "  -h, --help     показывает эту справку\n"
                                   "  -v, --version  показывает версию\n\n"
                                   "Коды завершения:\n"
                                   "  0   выполнено (предупреждения, если есть, — в выводе ошибок)\n"
                                   "  75  таблица или папка занята другой программой: повторите позже\n"
                                   "      (--wait SECONDS ждёт её дольше)\n"
                                   "  65  таблица или её данные требуют человека: повреждена, только для чтения,\n"
                                   "      нет таблицы, повтор ключа или значение, которое поле не вмещает\n"
                                   "  74  сбой диска или системы: диск заполнен, запись или чтение не удались\n"
                                   "  1   работа не удалась по другой причине\n"
                                   "  2   папка не существует\n"
                                   "  64  командная строка неверна\n"
                                   "При любой неудаче сообщение говорит почему, а таблицы остаются прежними.\n")
                  : QStringLiteral("advrestore-cli " ADVRESTORE_VERSION
                                   ": repairs the advertising database of a broadcasting installation.\n\n"
                                   "Usage: advrestore-cli COMMAND [options] ARGUMENT\n"
                                   "Each command's options: advrestore-cli COMMAND --help\n\n"
                                   "Commands:\n"
                                   "  run      the whole run, with progress and a summary\n"
                                   "  demo     writes a demo database (refuses to overwrite without --force)\n"
                                   "  dump     prints a table (SQLite or Paradox) as CSV\n"
                                   "  history  lists the recorded runs on a folder\n"
                                   "  undo     takes back the last recorded run on a folder\n"
                                   "  check    checks the tables of a folder and changes nothing\n\n"
                                   "Options:\n"
                                   "  -h, --help     shows this help\n"
                                   "  -v, --version  shows the version\n\n"
                                   "Exit codes:\n"
                                   "  0   done (warnings, if any, on the error output)\n"
                                   "  75  a table or the folder is in use by another program: try again later\n"
                                   "      (--wait SECONDS waits longer for it)\n"
                                   "  65  a table or its data needs a person: damaged, read-only, missing,\n"
                                   "      a key violation or a value a field cannot hold\n"
                                   "  74  the disk or the system failed: a full disk, a failed write or read\n"
                                   "  1   the work failed for another reason\n"
                                   "  2   the folder does not exist\n"
                                   "  64  the command line is wrong\n"
                                   "On every failure the message says why, and the tables are as before.\n"));
    const Result runHelp = cli({"run", "--help"});
    EXPECT_EQ(runHelp.code, Success);
    EXPECT_EQ(
        runHelp.out,
        russian()
            ? QStringLiteral("Вызов: advrestore-cli run [параметры] FOLDER\n"
                             "Переносит строки архива с датой позже вчерашней обратно в расписание, удаляет\n"
                             "повторные назначения и заново нумерует каждый временной слот в таблицах\n"
                             "AdvBlock.db и AdvStore.db папки FOLDER. Перенос — одна транзакция: он либо\n"
                             "выполняется целиком, либо ничего не меняет.\n\n"
                             "Аргументы:\n"
                             "  FOLDER  папка базы данных\n\n"
                             "Параметры:\n"
                             "  --dry-run       выполняет весь перенос и сообщает итоги, затем откатывает его\n"
                             "  --report FILE   записывает изменения переноса построчно в FILE, в CSV для таблиц\n"
                             "                  (с --dry-run: изменения, которые перенос сделал бы)\n"
                             "  --no-record     не сохраняет запись о переносе в папке advrestore-history\n"
                             "  --wait SECONDS  ждёт до SECONDS секунд таблицу или папку,\n"
                             "                  занятую другой программой (по умолчанию: 3)\n"
                             "  --log FILE      дописывает в FILE итог (сводку или ошибку и её\n"
                             "                  код завершения) со временем\n"
                             "  -h, --help      показывает эту справку\n")
            : QStringLiteral("Usage: advrestore-cli run [options] FOLDER\n"
                             "Moves the archive rows dated after yesterday back into the schedule, removes\n"
                             "duplicate assignments and renumbers each time slot, on the tables AdvBlock.db\n"
                             "and AdvStore.db of FOLDER. The run is one transaction: it completes or changes\n"
                             "nothing.\n\n"
                             "Arguments:\n"
                             "  FOLDER  the folder of the database\n\n"
                             "Options:\n"
                             "  --dry-run       does the whole run and reports it, then rolls it back\n"
                             "  --report FILE   writes the run's changes row by row to FILE, as CSV for a spreadsheet\n"
                             "                  (with --dry-run: the changes the run would make)\n"
                             "  --no-record     keeps no record of the run in the folder's advrestore-history\n"
                             "  --wait SECONDS  waits up to SECONDS for a table or the folder that\n"
                             "                  another program holds (default: 3)\n"
                             "  --log FILE      appends the outcome (the summary, or the error and\n"
                             "                  its exit code) to FILE, with the time\n"
                             "  -h, --help      shows this help\n"));
    for (const char* command : {"demo", "dump", "history", "undo"}) {
        const Result commandHelp = cli({command, "-h"});
        EXPECT_EQ(commandHelp.code, Success);
        EXPECT_TRUE(commandHelp.out.startsWith((russian() ? "Вызов: advrestore-cli " : "Usage: advrestore-cli ") +
                                               QString::fromLatin1(command)))
            << commandHelp.out.toStdString();
    }
    EXPECT_EQ(cli({"--version"}).out, QStringLiteral("advrestore-cli " ADVRESTORE_VERSION "\n"));

    // Each mistake, with the first line of its message; the help of the command (or the program) follows.
    const struct
    {
        QStringList arguments;
        const char* english;
        const char* russian;
        const char* helpOf; // the command whose help follows, or nothing for the program's
    } wrong[] = {
        {{}, "No command given.", "Команда не указана.", nullptr},
        {{"fix", "x"}, "Unknown command \"fix\".", "Неизвестная команда «fix».", nullptr},
        {{"run"}, "run takes FOLDER.", "Команда run принимает FOLDER.", "run"},
        {{"run", "a", "b"}, "run takes FOLDER.", "Команда run принимает FOLDER.", "run"},
        {{"run", "--seed", "3", "x"}, "run has no option \"seed\".", "У команды run нет параметра «seed».", "run"},
        {{"run", "--scattered", "x"},
         "run has no option \"scattered\".",
         "У команды run нет параметра «scattered».",
         "run"},
        {{"run", "--wait", "soon", "x"},
         "--wait takes a number of seconds from 0 to 86400.",
         "--wait принимает число секунд от 0 до 86400.",
         "run"},
        {{"demo", "--dry-run", "x"},
         "demo has no option \"dry-run\".",
         "У команды demo нет параметра «dry-run».",
         "demo"},
        {{"demo", "x", "--archive", "many"},
         "--archive and --schedule take a number of rows, 0 or more.",
         "--archive и --schedule принимают число строк, 0 или больше.",
         "demo"},
        {{"demo", "x", "--duplicates", "101"},
         "--duplicates takes a percent from 0 to 100.",
         "--duplicates принимает процент от 0 до 100.",
         "demo"},
        {{"demo", "x", "--misnumbered", "some"},
         "--misnumbered takes a percent from 0 to 100.",
         "--misnumbered принимает процент от 0 до 100.",
         "demo"},
        {{"dump", "--codepage", "x", "f"},
         "--codepage takes a code page number such as 1251.",
         "--codepage принимает номер кодовой страницы, например 1251.",
         "dump"},
        {{"dump", "--force", "f"}, "dump has no option \"force\".", "У команды dump нет параметра «force».", "dump"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result = cli(c.arguments);
        EXPECT_EQ(result.code, UsageError);
        EXPECT_EQ(result.out, "");
        const QString expectedHelp = c.helpOf ? cli({c.helpOf, "--help"}).out : cli({"--help"}).out;
        EXPECT_EQ(result.err, QString::fromUtf8(russian() ? c.russian : c.english) + "\n\n" + expectedHelp);
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliLanguages, ::testing::Values("en", "ru"));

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
        qint64 daysBack = 0; // the most a row's date lies before that of a row above it
    } shapes[] = {{{}}, {{"--duplicates", "30", "--misnumbered", "50", "--scattered"}}, {{"--booking"}}};
    for (Shape& shape : shapes) {
        ASSERT_EQ(
            cli(QStringList{"demo", folder(), "--archive", "20000", "--schedule", "20000", "--force"} + shape.options)
                .code,
            Success);
        shape.outOfDateOrder =
            querySql(folder() + "/" + ScheduleFile,
                     "SELECT COUNT(*) FROM AdvBlock a JOIN AdvBlock b ON b.rowid = a.rowid + 1 WHERE b.FDate < a.FDate")
                .value(0)
                .toLongLong();
        shape.daysBack = querySql(folder() + "/" + ScheduleFile,
                                  "SELECT CAST(MAX(m - FDate) AS INTEGER) FROM (SELECT FDate, MAX(FDate) OVER "
                                  "(ORDER BY rowid) AS m FROM AdvBlock)")
                             .value(0)
                             .toLongLong();
        const Result run = cli({"run", folder()});
        ASSERT_EQ(run.code, Success) << run.err.toStdString();
        shape.duplicates = figure(run.out, "Duplicates removed");
        shape.renumbered = figure(run.out, "Rows renumbered");
    }
    EXPECT_EQ(shapes[0].outOfDateOrder, 0);
    EXPECT_GT(shapes[1].outOfDateOrder, 5000);
    EXPECT_GT(shapes[1].duplicates, 3 * shapes[0].duplicates);
    EXPECT_GT(shapes[1].renumbered, 2 * shapes[0].renumbered);
    // Booked up to four weeks ahead: out of date order, but never by more.
    EXPECT_GT(shapes[2].outOfDateOrder, 100);
    EXPECT_GT(shapes[2].daysBack, 20);
    EXPECT_LE(shapes[2].daysBack, 28);
    EXPECT_GT(shapes[1].daysBack, 28);
    EXPECT_EQ(cli({"demo", folder(), "--force", "--scattered", "--booking"}).code, UsageError);
}

} // namespace

namespace {

// `check` on a healthy folder of each format, then on copies with one planted fault each: every
// fault is named on a line of its own, the exit code says a person is needed, and no byte of the
// folder changes.
TEST_F(CliFixture, CheckNamesEachPlantedFaultAndChangesNothing)
{
    const QString paradox = dir.filePath("paradox");
    const QString sqlite = dir.filePath("sqlite");
    ASSERT_EQ(cli({"demo", paradox, "--format", "paradox", "--keyed", "--index", "FDate", "--index", "FName:nocase",
                   "--archive", "1500", "--schedule", "1500"})
                  .code,
              Success);
    ASSERT_EQ(cli({"demo", sqlite, "--archive", "1500", "--schedule", "1500"}).code, Success);
    const auto bytesOf = [](const QString& folder) {
        std::map<QString, QByteArray> bytes;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            QFile file(QDir(folder).filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            bytes[name] = file.readAll();
        }
        return bytes;
    };
    const auto patch = [](const QString& path, qint64 at, const QByteArray& with) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write(with), with.size());
    };
    for (const QString& healthy : {paradox, sqlite}) {
        const Result check = cli({"check", healthy});
        EXPECT_EQ(check.code, Success) << check.out.toStdString();
        EXPECT_TRUE(check.out.endsWith("no problem found.\n")) << check.out.toStdString();
    }
    struct Case
    {
        const char* name;
        QString source;
        std::function<void(const QString&)> plant;
        QString said;
    } cases[] = {
        {"an index tied to another table", paradox,
         [&](const QString& f) { patch(f + "/AdvBlock.X07", 0x2E, QByteArray(1, '\x7f')); },
         "this secondary index does not belong to"},
        {"an index out of date", paradox,
         [&](const QString& f) {
             QFile::copy(f + "/AdvBlock.X07", f + "/unused");
             // The index of the table before a row was taken out by another program.
             auto store = openTableStore();
             store->fields(f + "/AdvBlock.db");
             store->begin();
             store->removeRow(f + "/AdvBlock.db", 0);
             store->commit();
             QFile::remove(f + "/AdvBlock.X07");
             QFile::rename(f + "/unused", f + "/AdvBlock.X07");
         },
         "the secondary index is out of date"},
        {"a primary index missing", paradox, [&](const QString& f) { QFile::remove(f + "/AdvBlock.PX"); },
         "its primary index"},
        {"a validity file of another table", paradox,
         [&](const QString& f) {
             QFile val(f + "/AdvBlock.VAL");
             ASSERT_TRUE(val.open(QIODevice::WriteOnly));
             val.write(QByteArray("\x7f\x0c", 2) + QByteArray(60, '\0'));
         },
         "the validity file does not belong to the table"},
        {"rows breaking a validity check", paradox,
         [&](const QString& f) {
             test::paradox::writeValidityFile(f + "/AdvBlock.db", {{"FNumber", false, {}, qint64{1}, {}}});
         },
         "breaks the validity checks of"},
        {"a table cut short", paradox,
         [&](const QString& f) { QFile(f + "/AdvStore.db").resize(QFileInfo(f + "/AdvStore.db").size() / 2); },
         "the header counts"},
        {"an SQLite page overwritten", sqlite,
         [&](const QString& f) { patch(f + "/AdvBlock.db", 4096 * 20 + 100, QByteArray(3000, '\xff')); },
         "AdvBlock.db: "},
        {"an SQLite table without a field the run needs", sqlite,
         [&](const QString& f) {
             execSql(f + "/AdvStore.db", "ALTER TABLE AdvStore RENAME COLUMN FTime TO FTimeOfDay;");
         },
         "has no field FTime, which a run needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath("planted");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const QString& name : QDir(c.source).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(QDir(c.source).filePath(name), QDir(folder).filePath(name)));
        c.plant(folder);
        const auto before = bytesOf(folder);
        const Result check = cli({"check", folder});
        EXPECT_EQ(check.code, NeedsAPerson) << check.out.toStdString();
        EXPECT_TRUE(check.out.contains(c.said)) << check.out.toStdString();
        EXPECT_TRUE(check.out.contains("problem(s) found.")) << check.out.toStdString();
        EXPECT_EQ(bytesOf(folder), before);
    }
}

} // namespace
