// The SQLite wrapper on its own: values through binding and reading, reads without a row, and each
// failure SQLite reports as the kind the run acts on, naming the file.
#include "store/sqlite/Sqlite.h"
#include "store/StoreError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace advrestore;

namespace {

class SqliteWrapper : public ::testing::Test
{
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// Every kind of value goes in and comes back as it went, and the bytes as stored tell an integer
// from a real and a text of the same figures.
TEST_F(SqliteWrapper, ValuesComeBackAsTheyWent)
{
    const QString file = path("values.db");
    const sqlite::Connection db(file, true);
    db.exec("CREATE TABLE t (v)", file);
    const std::vector<Value> values = {std::monostate{},
                                       std::numeric_limits<qint64>::min(),
                                       std::numeric_limits<qint64>::max(),
                                       0.1,
                                       -0.0,
                                       QStringLiteral("Реклама \u0000 с нулём"),
                                       QString(),
                                       QByteArray("\x00\x01\xff", 3),
                                       qint64{1},
                                       1.0,
                                       QStringLiteral("1")};
    sqlite::Statement insert = db.prepare("INSERT INTO t VALUES (?)", file);
    for (const Value& value : values) {
        insert.bind(1, value);
        insert.run();
        insert.reset();
    }
    sqlite::Statement select = db.prepare("SELECT v FROM t ORDER BY rowid", file);
    std::vector<Value> read;
    QList<QByteArray> stored;
    while (select.step()) {
        read.push_back(select.value(0));
        stored << QByteArray();
        select.appendStored(0, stored.back());
    }
    ASSERT_EQ(read.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        // An empty text is stored as one: it comes back empty, not blank.
        EXPECT_EQ(read[i],
                  values[i].index() == 3 && std::get<QString>(values[i]).isNull() ? Value(QString("")) : values[i]);
    }
    EXPECT_TRUE(std::signbit(std::get<double>(read[4])));
    const qsizetype n = stored.size();
    EXPECT_NE(stored[n - 3], stored[n - 2]);
    EXPECT_NE(stored[n - 3], stored[n - 1]);
    EXPECT_NE(stored[n - 2], stored[n - 1]);
}

// A column is read only on a row the statement stands on: before the first step, after the last
// and past the last column, the wrapper refuses, naming the file, where SQLite's answer is
// undefined.
TEST_F(SqliteWrapper, ColumnWithoutARowIsRefused)
{
    const QString file = path("rows.db");
    const sqlite::Connection db(file, true);
    db.exec("CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 'x')", file);
    sqlite::Statement select = db.prepare("SELECT a, b FROM t", file);
    const std::function<void(sqlite::Statement&)> reads[] = {
        [](sqlite::Statement& s) { s.integer(0); },
        [](sqlite::Statement& s) { s.text(1); },
        [](sqlite::Statement& s) { s.value(0); },
        [](sqlite::Statement& s) {
            QByteArray out;
            s.appendStored(1, out);
        },
    };
    for (const auto& read : reads) {
        EXPECT_THROW(read(select), StoreError);
        ASSERT_TRUE(select.step());
        EXPECT_NO_THROW(read(select));
        EXPECT_FALSE(select.step());
        EXPECT_THROW(read(select), StoreError);
        select.reset();
    }
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.integer(0), 1);
    try {
        select.integer(2);
        ADD_FAILURE() << "a column past the last was read";
    } catch (const StoreError& error) {
        EXPECT_TRUE(error.message().startsWith(QDir::toNativeSeparators(file))) << error.what();
    }
}

// Each failure SQLite reports comes out as the kind the run acts on, naming the file.
TEST_F(SqliteWrapper, FailuresByKind)
{
    using Kind = StoreError::Kind;
    const QString file = path("kinds.db");
    {
        const sqlite::Connection db(file, true);
        db.exec("CREATE TABLE t (k INTEGER UNIQUE, n NOT NULL)", file);
        db.exec("INSERT INTO t VALUES (1, 1)", file);
    }
    const QString garbage = path("garbage.db");
    {
        QFile out(garbage);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(8192, 'x'));
    }
    const struct
    {
        const char* what;
        std::function<void()> fail;
        Kind kind;
        QString named;
    } cases[] = {
        {"a unique key taken", [&] { sqlite::Connection(file).exec("INSERT INTO t VALUES (1, 2)", file); },
         Kind::KeyViolation, file},
        {"a value the table refuses", [&] { sqlite::Connection(file).exec("INSERT INTO t VALUES (2, NULL)", file); },
         Kind::InvalidValue, file},
        {"a file that is no database",
         [&] { sqlite::Connection(garbage).exec("SELECT * FROM sqlite_master", garbage); }, Kind::Damaged, garbage},
        {"a folder that is not there", [&] { sqlite::Connection(path("nowhere/x.db")); }, Kind::NotFound,
         path("nowhere/x.db")},
        {"a table held by another connection",
         [&] {
             const sqlite::Connection holder(file);
             holder.exec("BEGIN EXCLUSIVE", file);
             const sqlite::Connection other(file);
             other.setBusyTimeout(0);
             other.exec("SELECT * FROM t", file);
         },
         Kind::InUse, file},
        {"a statement of no meaning", [&] { sqlite::Connection(file).prepare("SELECT nothing FROM t", file); },
         Kind::Other, file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.fail();
            ADD_FAILURE() << "no failure";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(c.named))) << error.what();
        }
    }
}

} // namespace
