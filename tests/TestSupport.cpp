#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>

namespace advrestore::test {

namespace {

struct Db
{
    explicit Db(const QString& path)
    {
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
    }
    ~Db() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

QString render(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return QStringLiteral("∅");
    case SQLITE_FLOAT:
        return QStringLiteral("r:") + QString::number(sqlite3_column_double(statement, column), 'g', 17);
    default:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    }
}

} // namespace

void execSql(const QString& path, const QString& sql)
{
    Db db(path);
    char* error = nullptr;
    if (sqlite3_exec(db.db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed on " << path.toStdString() << ": " << (error ? error : "") << "\n"
                      << sql.toStdString();
        sqlite3_free(error);
    }
}

QStringList querySql(const QString& path, const QString& sql)
{
    Db db(path);
    QStringList rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << sqlite3_errmsg(db.db) << "\n" << sql.toStdString();
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QStringList values;
        for (int i = 0; i < sqlite3_column_count(statement); ++i)
            values << render(statement, i);
        rows << values.join(u'|');
    }
    sqlite3_finalize(statement);
    return rows;
}

QStringList dumpTable(const QString& path, const QString& table)
{
    return querySql(path, QStringLiteral("SELECT rowid, * FROM \"%1\" ORDER BY rowid").arg(table));
}

void createTables(const QString& folder, const QString& scheduleInserts, const QString& archiveInserts,
                  const QString& extraColumns)
{
    QDir().mkpath(folder);
    const QString columns = QStringLiteral("(FDayOfWeek INTEGER, FNumber INTEGER, FOrder INTEGER, FYearOrder INTEGER, "
                                           "FName TEXT, FDate REAL, FTime REAL%1)")
                                .arg(extraColumns);
    execSql(QDir(folder).filePath(QStringLiteral("AdvBlock.db")),
            QStringLiteral("CREATE TABLE AdvBlock ") + columns + u';' + scheduleInserts);
    execSql(QDir(folder).filePath(QStringLiteral("AdvStore.db")),
            QStringLiteral("CREATE TABLE AdvStore ") + columns + u';' + archiveInserts);
}

} // namespace advrestore::test
