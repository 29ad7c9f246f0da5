#include "FaultyRunTables.h"
#include "TestSupport.h"
#include "formats/Formats.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "statements/Query.h"
#include "statements/StatementParser.h"
#include "statements/Statements.h"
#include "statements/Table.h"
#include "store/StoreError.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/SqliteStore.h"
#include "text/TextRules.h"

#include <QDir>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace advrestore;
using namespace advrestore::test;

namespace {

// ---- The statement language ----

TEST(StatementParser, AcceptsTheLanguage)
{
    struct Case
    {
        const char* text;
        ParsedStatement::Kind kind;
        const char* path;
        const char* whereField;
        CompareOp op;
        const char* value;
        QStringList order;
    } cases[] = {
        {"SELECT * FROM \"/d/AdvStore.db\" WHERE FDate>\"11.12.2026\"",
         ParsedStatement::Kind::Select,
         "/d/AdvStore.db",
         "FDate",
         CompareOp::Greater,
         "11.12.2026",
         {}},
        {"select distinct FDate from \"/d/AdvBlock.db\" order by FDate",
         ParsedStatement::Kind::SelectDistinct,
         "/d/AdvBlock.db",
         nullptr,
         CompareOp::Equal,
         nullptr,
         {"FDate"}},
        {"SELECT * FROM \"/d/AdvBlock.db\" WHERE FDate=\"08.03.2026\" ORDER BY FTime,FNumber",
         ParsedStatement::Kind::Select,
         "/d/AdvBlock.db",
         "FDate",
         CompareOp::Equal,
         "08.03.2026",
         {"FTime", "FNumber"}},
        {"Delete From \"/d/AdvBlock.db\"",
         ParsedStatement::Kind::Delete,
         "/d/AdvBlock.db",
         nullptr,
         CompareOp::Equal,
         nullptr,
         {}},
        {"DELETE FROM \"/x\"\" OR 1=1 --/AdvStore.db\" WHERE FDate >= \"1\"",
         ParsedStatement::Kind::Delete,
         "/x\" OR 1=1 --/AdvStore.db",
         "FDate",
         CompareOp::GreaterEqual,
         "1",
         {}},
        {"SELECT * FROM \"t.db\" WHERE FName<>\"it's\"",
         ParsedStatement::Kind::Select,
         "t.db",
         "FName",
         CompareOp::NotEqual,
         "it's",
         {}},
        {"SELECT * FROM \"t.db\" WHERE FNumber<=\"3\"",
         ParsedStatement::Kind::Select,
         "t.db",
         "FNumber",
         CompareOp::LessEqual,
         "3",
         {}},
        {"SELECT * FROM \"t.db\" WHERE FNumber < \"3\"",
         ParsedStatement::Kind::Select,
         "t.db",
         "FNumber",
         CompareOp::Less,
         "3",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedStatement statement = parseStatement(QString::fromUtf8(c.text));
        EXPECT_EQ(statement.kind, c.kind);
        EXPECT_EQ(statement.path, QString::fromUtf8(c.path));
        ASSERT_EQ(statement.where.has_value(), c.whereField != nullptr);
        if (c.whereField) {
            EXPECT_EQ(statement.where->field, QString::fromUtf8(c.whereField));
            EXPECT_EQ(statement.where->op, c.op);
            EXPECT_EQ(statement.where->value, QString::fromUtf8(c.value));
        }
        EXPECT_EQ(statement.orderBy, c.order);
    }
}

TEST(StatementParser, RejectsEverythingElseQuotingTheStatement)
{
    for (const char* text : {
             "",
             "SELECT FDate FROM \"t.db\"",
             "SELECT * FROM t.db",
             "SELECT * FROM \"t.db",
             "SELECT * FROM \"\"",
             "SELECT * FROM \"t.db\" WHERE FDate>11",
             "SELECT * FROM \"t.db\" WHERE FDate>\"1\" AND FTime>\"2\"",
             "SELECT * FROM \"t.db\"; DROP TABLE AdvBlock",
             "DELETE FROM \"t.db\" ORDER BY FDate",
             "SELECT * FROM \"t.db\" ORDER FDate",
             "SELECT * FROM \"t.db\" ORDER BY",
             "UPDATE \"t.db\" SET FNumber=\"1\"",
             "SELECT * FROM \"t.db\" WHERE FDate==\"1\"",
             "SELECT * FROM \"t.db\" -- comment",
         }) {
        SCOPED_TRACE(text);
        {
            const StoreError error = storeErrorOf([&] { parseStatement(QString::fromUtf8(text)); }, "accepted");
            EXPECT_TRUE(
                error.message().startsWith(QStringLiteral("Invalid statement \"") + QString::fromUtf8(text) + u'"'))
                << error.message().toStdString();
        }
    }
}

// ---- The run's statements on small tables ----

class StoreFixture : public FolderFixture
{
protected:
    QStringList selectAll(Query& query, const QStringList& lines, const QStringList& fields)
    {
        query.close();
        query.clearLines();
        query.addLines(lines);
        query.open();
        QStringList rows;
        for (; !query.eof(); query.next()) {
            QStringList values;
            for (const QString& field : fields)
                values << query.asText(field);
            rows << values.join(u'|');
        }
        return rows;
    }
};

// 46367 is 11.12.2026 (the cut-off for 12.12.2026), 46368 today, 46369 tomorrow.
const QString ArchiveRows = QStringLiteral("INSERT INTO AdvStore VALUES (1, 1, 10, 100, 'yesterday', 46367, 0.25);"
                                           "INSERT INTO AdvStore VALUES (2, 1, 11, 101, 'today', 46368, 0.25);"
                                           "INSERT INTO AdvStore VALUES (3, 2, 12, 102, 'tomorrow', 46369, 0.5);"
                                           "INSERT INTO AdvStore VALUES (NULL, NULL, NULL, NULL, NULL, 46370, NULL);"
                                           "INSERT INTO AdvStore VALUES (4, 1, 13, 103, 'last year', 46000, 0.25);"
                                           "INSERT INTO AdvStore VALUES (5, 1, 14, 104, 'no date', NULL, 0.25);");

TEST_F(StoreFixture, SelectAndDeleteTakeExactlyTheRowsAfterTheCutOff)
{
    createTables(folder, QString(), ArchiveRows);
    auto store = openTableStore();
    Query query(*store, settings);
    query.addLines(Statements::restorableArchiveRows(folder, clock, settings));
    query.open();
    QStringList rows;
    for (; !query.eof(); query.next())
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(query.asText("FName"))
                    .arg(query.asInteger("FNumber"))
                    .arg(query.asDateTime("FDate"))
                    .arg(query.asDateTime("FTime"));
    // Blank fields read as 0, the empty text and the date-time 0.
    EXPECT_EQ(rows, (QStringList{"today|1|46368|0.25", "tomorrow|2|46369|0.5", "|0|46370|0"}));
    query.open();
    EXPECT_EQ(query.recordCount(), 3);
    EXPECT_EQ(query.asInteger("FDayOfWeek"), 2);
    EXPECT_EQ(query.asDateTime("FDate"), 46368.0);

    query.clearLines();
    query.addLines(Statements::deleteRestoredArchiveRows(folder, clock, settings));
    EXPECT_EQ(query.execute(), 3);
    EXPECT_EQ(querySql(archive(), "SELECT FName FROM AdvStore ORDER BY rowid"),
              (QStringList{"yesterday", "last year", "no date"}));
}

TEST_F(StoreFixture, ScheduleOfADateInPhysicalOrder)
{
    createTables(folder,
                 "INSERT INTO AdvBlock VALUES (1, 2, 0, 0, 'b', 46369, 0.5);"
                 "INSERT INTO AdvBlock VALUES (1, 1, 0, 0, 'a', 46369, 0.5);"
                 "INSERT INTO AdvBlock VALUES (1, 1, 0, 0, 'tie-first', 46369, 0.25);"
                 "INSERT INTO AdvBlock VALUES (1, 9, 0, 0, 'other day', 46368, 0.25);"
                 "INSERT INTO AdvBlock VALUES (1, 1, 0, 0, 'tie-second', 46369, 0.25);"
                 "INSERT INTO AdvBlock VALUES (1, 0, 0, 0, 'blank time', 46369, NULL);"
                 "INSERT INTO AdvBlock VALUES (1, 3, 0, 0, 'c', 46369, 0.5);",
                 QString());
    auto store = openTableStore();
    Query query(*store, settings);
    EXPECT_EQ(selectAll(query, Statements::scheduleDates(folder), {"FDate"}), (QStringList{"46368", "46369"}));
    EXPECT_EQ(query.recordCount(), 2);
    const double day = 46369;
    EXPECT_EQ(selectAll(query, Statements::scheduleRowsOfDate(folder, day, settings), {"FName"}),
              (QStringList{"blank time", "tie-first", "tie-second", "a", "b", "c"}));
    query.clearLines();
    query.addLines(Statements::deleteScheduleRowsOfDate(folder, day, settings));
    EXPECT_EQ(query.execute(), 6);
    EXPECT_EQ(querySql(schedule(), "SELECT FName FROM AdvBlock"), QStringList{"other day"});
}

TEST_F(StoreFixture, TableAppendsRowsKeepingOtherColumnsAtTheirDefault)
{
    createTables(folder, QString(), QString(), ", FNote TEXT DEFAULT 'keep', FCode VARCHAR(5)");
    auto store = openTableStore();
    Table table(*store);
    table.setTableName(schedule());
    table.setTableName(schedule()); // the same name again changes nothing
    table.open();
    table.open();
    table.append();
    table.setInteger("FNumber", 7);
    table.setText("fname", "Имя");
    table.setDateTime("FDate", 46369.0);
    table.setText("FCode", "ABCDEFGH");
    table.post();
    EXPECT_THROW(table.setTableName(archive()), StoreError);
    table.close();
    table.close();
    table.setTableName(archive());
    EXPECT_EQ(dumpTable(schedule(), "AdvBlock"), QStringList{"1|∅|7|∅|∅|Имя|r:46369|∅|keep|ABCDE"});
}

// A folder named to break out of the quoted name must not change what any statement does.
TEST_F(StoreFixture, QuoteInFolderNameChangesNothing)
{
#ifdef Q_OS_WIN
    // Windows allows no double quote in a name; a single one and the rest of the trick it does.
    const QString evil = folder + QStringLiteral("x' OR 1=1 --") + folderSeparator();
#else
    const QString evil = folder + QStringLiteral("x\" OR 1=1 --") + folderSeparator();
#endif
    createTables(evil,
                 "INSERT INTO AdvBlock VALUES (1, 1, 0, 0, 'a', 46368, 0.25);"
                 "INSERT INTO AdvBlock VALUES (1, 1, 0, 0, 'b', 46369, 0.25);",
                 ArchiveRows);
    auto store = openTableStore();
    Query query(*store, settings);
    EXPECT_EQ(selectAll(query, Statements::restorableArchiveRows(evil, clock, settings), {"FName"}),
              (QStringList{"today", "tomorrow", ""}));
    query.clearLines();
    query.addLines(Statements::deleteRestoredArchiveRows(evil, clock, settings));
    EXPECT_EQ(query.execute(), 3);
    query.clearLines();
    query.addLines(Statements::deleteScheduleRowsOfDate(evil, 46369, settings));
    EXPECT_EQ(query.execute(), 1);
    EXPECT_EQ(querySql(evil + ScheduleFile, "SELECT FName FROM AdvBlock"), QStringList{"a"});
    EXPECT_EQ(querySql(evil + ArchiveFile, "SELECT COUNT(*) FROM AdvStore"), QStringList{"3"});
}

TEST_F(StoreFixture, FiveStatementsOnAGeneratedFolder)
{
    DemoOptions options;
    options.archiveRows = 4000;
    options.scheduleRows = 3000;
    writeDemo(folder, options, clock.now().date());
    auto store = openTableStore();
    Query query(*store, settings);
    const QString cut = QString::number(cutOffDate(clock), 'f', 1);

    query.addLines(Statements::restorableArchiveRows(folder, clock, settings));
    query.open();
    QStringList restorable;
    for (; !query.eof(); query.next())
        restorable << QString::number(query.rowId());
    EXPECT_EQ(restorable, querySql(archive(), "SELECT rowid FROM AdvStore WHERE FDate > " + cut + " ORDER BY rowid"));
    EXPECT_EQ(restorable.size(), 1000);

    const QStringList dates = selectAll(query, Statements::scheduleDates(folder), {"FDate"});
    EXPECT_EQ(dates, querySql(schedule(), "SELECT DISTINCT CAST(FDate AS INTEGER) FROM AdvBlock ORDER BY FDate"));

    const double day = dates[dates.size() / 2].toDouble();
    query.close();
    query.clearLines();
    query.addLines(Statements::scheduleRowsOfDate(folder, day, settings));
    query.open();
    QStringList ofTheDate;
    for (; !query.eof(); query.next())
        ofTheDate << QString::number(query.rowId());
    EXPECT_EQ(ofTheDate, querySql(schedule(), QStringLiteral("SELECT rowid FROM AdvBlock WHERE FDate = %1 "
                                                             "ORDER BY FTime, FNumber, rowid")
                                                  .arg(day)));
    EXPECT_GT(ofTheDate.size(), 1);

    query.clearLines();
    query.addLines(Statements::deleteScheduleRowsOfDate(folder, day, settings));
    EXPECT_EQ(query.execute(), ofTheDate.size());
    query.clearLines();
    query.addLines(Statements::deleteRestoredArchiveRows(folder, clock, settings));
    EXPECT_EQ(query.execute(), 1000);
    EXPECT_EQ(querySql(archive(), "SELECT COUNT(*) FROM AdvStore WHERE FDate > " + cut), QStringList{"0"});
}

// ---- Errors say which file, which field, what was wrong ----

TEST_F(StoreFixture, ErrorsNameTheFileAndTheProblem)
{
    createTables(folder, QString(), ArchiveRows);
    QFile garbage(folder + "Garbage.db");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    execSql(folder + "Other.db", "CREATE TABLE Something (a INTEGER)");
    // A folder deeper than SQLite opens tables in; its journals' names would be longer still.
    QString deep = folder;
    while (deep.toUtf8().size() < 520)
        deep += QStringLiteral("вложенная-папка/");
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QFile::copy(archive(), deep + ArchiveFile));

    struct Case
    {
        QString statement;
        QString message;
        StoreError::Kind kind;
    } cases[] = {
        {"SELECT * FROM \"" + folder + "Missing.db\"", "Table file " + native(folder + "Missing.db") + " not found",
         StoreError::Kind::NotFound},
        {"SELECT * FROM \"" + folder + "Garbage.db\"",
         native(folder + "Garbage.db") + " is not a table this program can read", StoreError::Kind::Unsupported},
        {"SELECT * FROM \"" + folder + "Other.db\"", "Table Other not found in " + native(folder + "Other.db"),
         StoreError::Kind::NotFound},
        {"SELECT * FROM \"" + archive() + "\" WHERE FNope=\"1\"", "Field FNope not found in table " + native(archive()),
         StoreError::Kind::NotFound},
        {"SELECT * FROM \"" + archive() + "\" WHERE FDate>\"tomorrow\"",
         "\"tomorrow\" is not a date in the pattern dd.MM.yyyy, as field FDate of " + native(archive()) + " needs",
         StoreError::Kind::InvalidValue},
        {"SELECT * FROM \"" + archive() + "\" WHERE FNumber=\"x\"",
         "\"x\" is not a whole number, as field FNumber of " + native(archive()) + " needs",
         StoreError::Kind::InvalidValue},
        {"SELECT * FROM \"" + archive() + "\" ORDER BY FNope", "Field FNope not found in table " + native(archive()),
         StoreError::Kind::NotFound},
#ifndef Q_OS_WIN
        {"SELECT * FROM \"" + deep + ArchiveFile + "\"",
         native(deep + ArchiveFile) +
             QStringLiteral(": SQLite cannot open a table whose full path is longer than 498 bytes (this one has %1); "
                            "move the folder to a shorter path")
                 .arg(QFile::encodeName(deep + ArchiveFile).size()),
         StoreError::Kind::Unsupported},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement.toStdString());
        auto store = openTableStore();
        Query query(*store, settings);
        query.addLine(c.statement);
        {
            const StoreError error = storeErrorOf([&] { query.open(); }, "no error");
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.kind(), c.kind);
        }
    }

    auto store = openTableStore();
    Query query(*store, settings);
    query.addLine("SELECT * FROM \"" + archive() + "\"");
    query.open();
    {
        const StoreError error = storeErrorOf([&] { query.asInteger("FMissing"); }, "no error");
        EXPECT_EQ(error.message(), "Field FMissing not found in table " + native(archive()));
    }
}

// A row a constraint of the table refuses: two rows with one unique key are a key violation, a
// value a CHECK refuses an invalid value; the message names the file and SQLite's reason.
TEST_F(StoreFixture, ConstraintsRefuseByKind)
{
    const struct
    {
        const char* table;
        StoreError::Kind kind;
    } cases[] = {{"CREATE TABLE Constrained (a INTEGER UNIQUE, b TEXT)", StoreError::Kind::KeyViolation},
                 {"CREATE TABLE Constrained (a INTEGER PRIMARY KEY, b TEXT)", StoreError::Kind::KeyViolation},
                 {"CREATE TABLE Constrained (a INTEGER CHECK (a <> 7), b TEXT)", StoreError::Kind::InvalidValue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const QString path = folder + "Constrained.db";
        QFile::remove(path);
        execSql(path, c.table);
        execSql(path, "INSERT INTO Constrained (a, b) VALUES (-1, 'first')");
        auto store = openTableStore();
        store->fields(path);
        store->begin();
        {
            const StoreError error = storeErrorOf(
                [&] {
                    store->insert(path, {{0, qint64{c.kind == StoreError::Kind::InvalidValue ? 7 : -1}},
                                         {1, QStringLiteral("second")}});
                    store->commit();
                },
                "no error");
            EXPECT_EQ(error.kind(), c.kind) << error.message().toStdString();
            EXPECT_TRUE(error.message().startsWith(native(path) + ": ")) << error.message().toStdString();
        }
    }
}

TEST_F(StoreFixture, ValueThatWouldChangeWhenWrittenBackIsAnError)
{
    createTables(folder, "INSERT INTO AdvBlock VALUES (1, 5000000000, 2.5, 'x', 'n', 'soon', 0);", QString());
    auto store = openTableStore();
    Query query(*store, settings);
    query.addLine("SELECT * FROM \"" + schedule() + "\"");
    query.open();
    EXPECT_THROW(query.asInteger("FNumber"), StoreError);
    EXPECT_THROW(query.asInteger("FOrder"), StoreError);
    EXPECT_THROW(query.asInteger("FYearOrder"), StoreError);
    EXPECT_THROW(query.asDateTime("FDate"), StoreError);
    EXPECT_EQ(query.asInteger("FDayOfWeek"), 1);
}

// A value SQLite refuses as it is bound is an error, never a NULL written in its place.
TEST_F(StoreFixture, RefusedBindIsAnError)
{
    const QString path = folder + "bind.db";
    const sqlite::Connection db(path, true);
    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, 16);
    sqlite::Statement statement = db.prepare("SELECT ?1", path);
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"no such parameter", [&] { statement.bind(2, qint64{1}); }},
        {"text too long", [&] { statement.bind(1, Value(QStringLiteral("a text longer than sixteen bytes"))); }},
        {"blob too long", [&] { statement.bind(1, Value(QByteArray(32, 'x'))); }},
    };
    for (const auto& [what, bind] : refused)
        EXPECT_THROW(bind(), StoreError) << what;
    statement.bind(1, Value(QStringLiteral("short")));
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.value(0), Value(QStringLiteral("short")));
}

TEST_F(StoreFixture, FileHeldByAnotherProgram)
{
    createTables(folder, QString(), QString());
    const sqlite::Connection other(archive());
    other.exec("BEGIN EXCLUSIVE", archive());
    auto store = openTableStore();
    store->fields(schedule());
    {
        const StoreError error = storeErrorOf(
            [&] {
                store->fields(archive());
                store->begin();
            },
            "no error");
        EXPECT_EQ(error.message(), native(archive()) + " is in use by another program");
        EXPECT_EQ(error.kind(), StoreError::Kind::InUse);
    }
    other.exec("ROLLBACK", archive());
}

// A reader that holds the archive stops the commit, after the schedule may have been written: the
// commit is rolled back at once, with no hot journal left for the next program, and the error
// names the archive.
TEST_F(StoreFixture, CommitStoppedByAReaderIsRolledBackAtOnce)
{
    createTables(folder, "INSERT INTO AdvBlock VALUES (1, 1, 0, 0, 'a', 46368, 0.5);",
                 "INSERT INTO AdvStore VALUES (1, 1, 0, 0, 'b', 46369, 0.5);");
    QFile scheduleFile(schedule());
    ASSERT_TRUE(scheduleFile.open(QIODevice::ReadOnly));
    const QByteArray before = scheduleFile.readAll();
    scheduleFile.close();
    const sqlite::Connection reader(archive());
    reader.exec("BEGIN; SELECT COUNT(*) FROM AdvStore;", archive());
    {
        auto store = openTableStore();
        const Fields& fields = store->fields(schedule());
        store->fields(archive());
        store->begin();
        store->insert(schedule(), {{*findField(fields, "FName"), QStringLiteral("new")}});
        store->remove(archive(), std::nullopt);
        {
            const StoreError error = storeErrorOf([&] { store->commit(); }, "the commit went through a reader's lock");
            EXPECT_EQ(error.message(), native(archive()) + " is in use by another program");
            EXPECT_EQ(error.kind(), StoreError::Kind::InUse);
        }
        // Before anything else opens the files: the schedule as it was, and no journal.
        ASSERT_TRUE(scheduleFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(scheduleFile.readAll(), before);
        scheduleFile.close();
        EXPECT_FALSE(QFile::exists(schedule() + "-journal"));
        EXPECT_FALSE(QFile::exists(archive() + "-journal"));
    }
    reader.exec("ROLLBACK", archive());
    EXPECT_EQ(querySql(archive(), "SELECT COUNT(*) FROM AdvStore"), QStringList{"1"});
}

TEST_F(StoreFixture, ReadOnlyFolderIsReportedBeforeAnyChange)
{
    createTables(folder, QString(), QString());
    // Root writes into folders without write permission; an immutable folder stops it too.
    // Windows ignores the read-only flag of a folder, not that of a file.
    const bool root = QFileInfo(dir.path()).ownerId() == 0u;
    const auto setReadOnly = [&](bool readOnly) {
#ifdef Q_OS_WIN
        return QFile::setPermissions(schedule(),
                                     QFile::ReadOwner | (readOnly ? QFile::Permissions() : QFile::WriteOwner));
#endif
        if (root)
            return QProcess::execute("chattr", {readOnly ? "+i" : "-i", dir.path()}) == 0;
        return QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner |
                                                     (readOnly ? QFile::Permissions() : QFile::WriteOwner));
    };
    if (!setReadOnly(true))
        GTEST_SKIP() << "this machine cannot make a folder read-only";
    auto store = openTableStore();
    {
        const StoreError error = storeErrorOf(
            [&] {
                // Refused when the folder's lock is to be made, before the transaction.
                store->fields(schedule());
                store->begin();
            },
            "no error");
        EXPECT_EQ(error.message(), native(schedule()) + " cannot be changed: the file or its folder is read-only");
        EXPECT_EQ(error.kind(), StoreError::Kind::ReadOnly);
    }
    store.reset();
    EXPECT_TRUE(setReadOnly(false));
}

TEST_F(StoreFixture, TransactionRollsBackBothFilesUnlessCommitted)
{
    createTables(folder, "INSERT INTO AdvBlock VALUES (1, 1, 0, 0, 'a', 46368, 0.25);", ArchiveRows);
    const QStringList scheduleBefore = dumpTable(schedule(), "AdvBlock");
    const QStringList archiveBefore = dumpTable(archive(), "AdvStore");
    {
        auto store = openTableStore();
        store->fields(schedule());
        store->fields(archive());
        Transaction transaction(*store);
        store->remove(archive(), std::nullopt);
        store->insert(schedule(), {{4, QStringLiteral("new")}});
    }
    EXPECT_EQ(dumpTable(schedule(), "AdvBlock"), scheduleBefore);
    EXPECT_EQ(dumpTable(archive(), "AdvStore"), archiveBefore);
    {
        auto store = openTableStore();
        store->fields(schedule());
        store->fields(archive());
        Transaction transaction(*store);
        store->remove(archive(), std::nullopt);
        store->insert(schedule(), {{4, QStringLiteral("new")}});
        transaction.commit();
    }
    EXPECT_EQ(querySql(archive(), "SELECT COUNT(*) FROM AdvStore"), QStringList{"0"});
    EXPECT_EQ(querySql(schedule(), "SELECT FName FROM AdvBlock"), (QStringList{"a", "new"}));
    EXPECT_EQ(querySql(schedule(), "PRAGMA journal_mode"), QStringList{"delete"});
}

TEST(TableFormat, RecognisedByFirstBytes)
{
    QTemporaryDir dir;
    const QString sqlite = dir.filePath("a.db");
    execSql(sqlite, "CREATE TABLE a (x)");
    EXPECT_EQ(detectTableFormat(sqlite), TableFormat::Sqlite);
    EXPECT_EQ(detectTableFormat(dir.filePath("none.db")), TableFormat::Missing);
    EXPECT_EQ(detectTableFormat(dir.path()), TableFormat::Missing);
    const QString paradox = QStringLiteral(ADVRESTORE_SAMPLES "/biolife/BIOLIFE.DB");
    EXPECT_EQ(detectTableFormat(paradox), TableFormat::Paradox);
    QFile text(dir.filePath("t.db"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello, this is not a table at all");
    text.close();
    EXPECT_EQ(detectTableFormat(text.fileName()), TableFormat::Unknown);
}

} // namespace

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A damaged SQLite table, whether it came so or another program damaged it during the run, is
// named and never committed over: the files are as they were, or as the other program left them.
TEST_F(StoreFixture, DamagedTableIsNeverCommittedOver)
{
    DemoOptions options;
    options.archiveRows = 3000;
    options.scheduleRows = 3000;
    writeDemo(dir.path(), options, clock.now().date());
    const QByteArray pristineSchedule = fileBytes(schedule());
    const QByteArray pristineArchive = fileBytes(archive());
    const auto cut = [](const QString& path, qint64 bytes) {
        QFile file(path);
        ASSERT_TRUE(file.resize(file.size() - bytes));
    };
    const auto scribble = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() / 2);
        file.write(QByteArray(3000, '\xff'));
    };
    struct Case
    {
        const char* name;
        std::function<void()> before; // done to the folder before the run
        const char* step;             // the run's step at which `during` is done
        std::function<void()> during; // done by another program while the run works
        QString file;
        QString message;
    } cases[] = {
        {"archive cut short by 100 bytes", [&] { cut(archive(), 100); }, "", nullptr, archive(),
         "the file is cut short or was changed by another program"},
        {"schedule scribbled over", [&] { scribble(schedule()); }, "", nullptr, schedule(), "the table is damaged ("},
        {"archive scribbled over", [&] { scribble(archive()); }, "", nullptr, archive(), "the table is damaged ("},
#ifndef Q_OS_WIN
        // Windows refuses to cut a file that a run reads through a mapping: below.
        {"archive cut short during the run", nullptr, "commit", [&] { cut(archive(), 8192); }, archive(),
         "another program cut the file short during the run"},
        {"schedule cut short during the run", nullptr, "commit", [&] { cut(schedule(), 8192); }, schedule(),
         "another program cut the file short during the run"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, bytes] :
             {std::pair{schedule(), pristineSchedule}, std::pair{archive(), pristineArchive}}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        if (c.before)
            c.before();
        QByteArray expectedSchedule;
        QByteArray expectedArchive;
        RecordingObserver observer;
        Restoration run(clock, settings, observer);
        run.setStoreHooks(stepHooks([&](const char* step) {
            if (c.during && std::string(step) == c.step) {
                c.during();
                expectedSchedule = fileBytes(schedule());
                expectedArchive = fileBytes(archive());
            }
        }));
        if (!c.during) {
            expectedSchedule = fileBytes(schedule());
            expectedArchive = fileBytes(archive());
        }
        {
            const StoreError error = storeErrorOf([&] { run.run(folder); }, "the damaged table was taken");
            EXPECT_EQ(error.kind(), StoreError::Kind::Damaged);
            EXPECT_TRUE(error.message().startsWith(native(c.file) + ": " + c.message)) << error.message().toStdString();
        }
        EXPECT_FALSE(run.summary().committed);
        EXPECT_EQ(fileBytes(schedule()), expectedSchedule);
        EXPECT_EQ(fileBytes(archive()), expectedArchive);
        EXPECT_FALSE(QFile::exists(schedule() + "-journal"));
        EXPECT_FALSE(QFile::exists(archive() + "-journal"));
    }
#ifdef Q_OS_WIN
    // While the run reads the tables through a mapping, no program can cut them short: the run
    // completes over what it read.
    for (const QString& path : {schedule(), archive()}) {
        SCOPED_TRACE(path.toStdString());
        for (const auto& [table, bytes] :
             {std::pair{schedule(), pristineSchedule}, std::pair{archive(), pristineArchive}}) {
            QFile file(table);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        RecordingObserver observer;
        Restoration run(clock, settings, observer);
        bool refused = false;
        run.setStoreHooks(stepHooks([&](const char* step) {
            if (std::string(step) == "commit")
                refused = !QFile(path).resize(QFileInfo(path).size() - 8192);
        }));
        EXPECT_EQ(run.run(folder), Restoration::Outcome::Completed);
        EXPECT_TRUE(refused);
        EXPECT_TRUE(run.summary().committed);
    }
#endif
}
