/*
 * Gives the tests small helpers over SQLite files. execSql and querySql open a new connection on
 * each call, and they turn a StoreError into a non-fatal test failure so the test goes on.
 * querySql renders each value as text, so whole rows compare as strings. dumpTable and
 * createTables are built on these two, while paradoxDemo writes its demo database through the
 * restore code.
 */
#include "TestSupport.h"

#include "restore/DemoWriter.h"

#include "store/StoreError.h"
#include "store/sqlite/Sqlite.h"

#include <gtest/gtest.h>

#include <QDir>

namespace advrestore::test {

QString paradoxDemo(const QTemporaryDir& dir, qint64 rows, const Clock& clock)
{
    DemoOptions options;
    options.archiveRows = rows;
    options.scheduleRows = rows;
    options.paradox = true;
    const QString folder = dir.filePath("db");
    writeDemo(folder, options, clock.now().date());
    return folder;
}

namespace {

// Blank values are caught before the typed branches. A REAL gets the "r:" prefix and 17
// significant digits, so 0.5 shows as "r:0.5" and never as the "0" or "1" an integer would give.
QString render(const Value& value)
{
    if (isBlank(value))
        return QStringLiteral("∅");
    if (const auto* real = std::get_if<double>(&value))
        return QStringLiteral("r:") + QString::number(*real, 'g', 17);
    if (const auto* integer = std::get_if<qint64>(&value))
        return QString::number(*integer);
    if (const auto* bytes = std::get_if<QByteArray>(&value))
        return QString::fromUtf8(*bytes);
    return std::get<QString>(value);
}

} // namespace

void execSql(const QString& path, const QString& sql)
{
    try {
        sqlite::Connection(path, true).exec(sql.toStdString(), path);
    } catch (const StoreError& error) {
        // ADD_FAILURE marks the test failed without leaving it, so the remaining checks still run.
        ADD_FAILURE() << "SQL failed: " << error.message().toStdString() << "\n" << sql.toStdString();
    }
}

QStringList querySql(const QString& path, const QString& sql)
{
    QStringList rows;
    try {
        const sqlite::Connection db(path, true);
        sqlite::Statement statement = db.prepare(sql.toStdString(), path);
        while (statement.step()) {
            QStringList values;
            for (int i = 0; i < statement.columns(); ++i)
                values << render(statement.value(i));
            rows << values.join(u'|');
        }
    } catch (const StoreError& error) {
        ADD_FAILURE() << "SQL failed: " << error.message().toStdString() << "\n" << sql.toStdString();
    }
    // After an error the rows read so far are still returned, so the caller gets a short list
    // while the test already holds the failure.
    return rows;
}

QStringList dumpTable(const QString& path, const QString& table)
{
    // rowid leads each line and sets the order, so a moved or renumbered row shows in the dump.
    return querySql(path, QStringLiteral("SELECT rowid, * FROM \"%1\" ORDER BY rowid").arg(table));
}

void createTables(const QString& folder, const QString& scheduleInserts, const QString& archiveInserts,
                  const QString& extraColumns)
{
    QDir().mkpath(folder);
    // extraColumns goes in before the closing parenthesis, so it must begin with a comma, as ",
    // FNote TEXT".
    const QString columns = QStringLiteral("(FDayOfWeek INTEGER, FNumber INTEGER, FOrder INTEGER, FYearOrder INTEGER, "
                                           "FName TEXT, FDate REAL, FTime REAL%1)")
                                .arg(extraColumns);
    // The CREATE and the inserts run in one exec call, so the table exists before its INSERT
    // statements run.
    execSql(QDir(folder).filePath(QStringLiteral("AdvBlock.db")),
            QStringLiteral("CREATE TABLE AdvBlock ") + columns + u';' + scheduleInserts);
    execSql(QDir(folder).filePath(QStringLiteral("AdvStore.db")),
            QStringLiteral("CREATE TABLE AdvStore ") + columns + u';' + archiveInserts);
}

} // namespace advrestore::test
