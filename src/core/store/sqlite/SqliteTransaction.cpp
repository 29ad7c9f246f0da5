// The transaction of an SQLite store over its files: rollback journals for the time of a run,
// the check of each file before any change, the commit, and what a failure leaves.
#include "SqliteStore.h"

#include "store/StoreError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

namespace advrestore {

QString SqliteStore::tablesText() const
{
    QStringList paths;
    for (const auto& [key, info] : m_tables)
        paths << info.path;
    return paths.join(QStringLiteral(" and "));
}

QString SqliteStore::busyFile() const
{
    // Find which file another program holds: try to take each one's exclusive lock at once, which
    // a reader's lock blocks as well as a writer's. This store holds none of them now.
    for (const auto& [key, info] : m_tables) {
        bool busy = false;
        try {
            const sqlite::Connection probe(info.path);
            const int rc = probe.tryExec("BEGIN EXCLUSIVE");
            busy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
            probe.tryExec("ROLLBACK");
        } catch (const StoreError&) {
            // A file that cannot be opened now is not the one another program holds locked.
        }
        if (busy)
            return info.path;
    }
    QStringList paths;
    for (const auto& [key, info] : m_tables)
        paths << QDir::toNativeSeparators(info.path);
    return paths.join(QStringLiteral(" or "));
}

QString SqliteStore::journalMode(const Table& info, const char* mode)
{
    sqlite::Statement statement =
        prepare("PRAGMA " + quoteIdentifier(info.schema) + ".journal_mode" + (mode ? std::string(" = ") + mode : ""),
                info.path);
    if (!statement.step())
        return {};
    return statement.text(0).toLower();
}

void SqliteStore::restoreWal() noexcept
{
    // Back to the mode the file is kept in; should it fail, the file stays in a rollback journal
    // mode, which loses nothing.
    for (auto& [key, info] : m_tables) {
        if (!info.switched)
            continue;
        info.switched = false;
        try {
            journalMode(info, "WAL");
        } catch (...) {
        }
    }
}

void SqliteStore::begin()
{
    if (!m_db)
        throw StoreError(QStringLiteral("No table is open"));
    // SQLite needs the folder writable for its journal; say so before any work is done.
    for (const auto& [key, info] : m_tables) {
        const QFileInfo file(info.path);
        if (!file.isWritable() || !QFileInfo(file.absolutePath()).isWritable())
            throw readOnlyError(info.path);
    }
    // A transaction that may commit spans its files atomically only with rollback journals: a file
    // kept in WAL mode is switched for it, and back when it ends. One that only reads leaves it.
    if (m_access == StoreAccess::ReadWrite) {
        for (auto& [key, info] : m_tables) {
            if (!info.wal || info.switched)
                continue;
            if (journalMode(info, "DELETE") != u"delete") {
                restoreWal();
                throw StoreError(StoreError::Kind::InUse,
                                 QCoreApplication::translate(
                                     "Store", "%1 cannot be switched to a rollback journal; it may be in use by "
                                              "another program")
                                     .arg(QDir::toNativeSeparators(info.path)));
            }
            info.switched = true;
        }
    }
    // IMMEDIATE takes every file's write lock now, so another program is found before any change.
    const int rc = m_db.tryExec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        const StoreError error = m_db.failure(rc, tablesText());
        restoreWal();
        if ((rc & 0xff) == SQLITE_BUSY)
            m_db.fail(rc, busyFile());
        throw error;
    }
    m_inTransaction = true;
    try {
        for (auto& [key, info] : m_tables) {
            checkWhole(info, false);
            info.sizeAtBegin = QFileInfo(info.path).size();
        }
    } catch (...) {
        rollback();
        throw;
    }
}

void SqliteStore::checkWhole(const Table& info, bool quickCheck)
{
    const std::string schema = quoteIdentifier(info.schema);
    const auto pragma = [&](const char* name) {
        sqlite::Statement statement = prepare("PRAGMA " + schema + '.' + name, info.path);
        return statement.step() ? statement.integer(0) : 0;
    };
    const qint64 pageSize = pragma("page_size");
    const qint64 pages = pragma("page_count");
    const qint64 fileSize = QFileInfo(info.path).size();
    // SQLite reads a page past the end of a file cut short as zeros and takes them for rows.
    if (pageSize <= 0 || fileSize % pageSize != 0 || fileSize < pages * pageSize)
        throw damagedError(
            info.path, QCoreApplication::translate("Store", "the file is cut short or was changed by another program "
                                                            "(%1 bytes where its header counts %2 pages of %3 bytes); "
                                                            "nothing was changed. Restore the table from a backup")
                           .arg(fileSize)
                           .arg(pages)
                           .arg(pageSize));
    if (!quickCheck)
        return;
    sqlite::Statement check = prepare("PRAGMA " + schema + ".quick_check(1)", info.path);
    QString verdict = check.step() ? check.text(0) : QString();
    if (verdict != u"ok") {
        // The attached schema's name is ours, not the operator's.
        static const QRegularExpression schemaLine(QStringLiteral("^\\*\\*\\* in database \\S+ \\*\\*\\*\\s*"));
        verdict.remove(schemaLine);
        verdict.replace(u'\n', QStringLiteral("; "));
    }
    if (verdict != u"ok")
        throw damagedError(info.path, QCoreApplication::translate(
                                          "Store", "the table is damaged (%1); nothing was changed. Restore it "
                                                   "from a backup")
                                          .arg(verdict));
}

void SqliteStore::commit()
{
    // A file that another program cut short while the transaction ran is not committed over:
    // what SQLite read from its missing pages were zeros. Nothing shrinks a file before COMMIT.
    for (const auto& [key, info] : m_tables) {
        const qint64 size = QFileInfo(info.path).size();
        if (size < info.sizeAtBegin) {
            rollback();
            throw damagedError(
                info.path, QCoreApplication::translate("Store", "another program cut the file short during the run "
                                                                "(%1 bytes, %2 when the run began); the run's changes "
                                                                "were rolled back. Restore the table from a backup")
                               .arg(size)
                               .arg(info.sizeAtBegin));
        }
    }
    const int rc = m_db.tryExec("COMMIT");
    if (rc == SQLITE_IOERR_DIR_FSYNC && m_db.autocommit()) {
        // The commit point (the removal of the journals) was passed; only flushing the folder
        // that records the removal failed.
        m_inTransaction = false;
        restoreWal();
        warn(notDurableWarning(QFileInfo(m_tables.begin()->second.path).absolutePath(),
                               QCoreApplication::translate("Store", "disk I/O error")));
        return;
    }
    if (rc != SQLITE_OK) {
        // What SQLite says of the failure, before the rollback's own calls replace it. It does not
        // say which of the files failed.
        const StoreError error = m_db.failure(rc, tablesText());
        // A commit over several files may have written some of them before it failed: they are
        // rolled back now, not by whoever opens them next.
        if (!m_db.autocommit())
            m_db.tryExec("ROLLBACK");
        m_inTransaction = false;
        settleJournals();
        restoreWal();
        if ((rc & 0xff) == SQLITE_BUSY)
            m_db.fail(rc, busyFile());
        throw error;
    }
    m_inTransaction = false;
    restoreWal();
}

void SqliteStore::rollback() noexcept
{
    if (m_db && m_inTransaction) {
        m_db.tryExec("ROLLBACK");
        settleJournals();
    }
    m_inTransaction = false;
    restoreWal();
}

void SqliteStore::settleJournals() noexcept
{
    // After a write that failed (a full disk, an I/O error) SQLite may keep the journal for the
    // next reader to play back. That reader is this store, now, rather than a person who might
    // delete the journal to free space and lose the rows it holds.
    for (auto& [key, info] : m_tables) {
        const std::string sql = "SELECT count(*) FROM " + quoteIdentifier(info.schema) + ".sqlite_master";
        m_db.tryExec(sql.c_str());
    }
}

QString SqliteStore::journalsLeft() const
{
    QStringList left;
    for (const auto& [key, info] : m_tables) {
        const QFileInfo journal(info.path + QStringLiteral("-journal"));
        if (journal.exists() && journal.size() > 0)
            left << QDir::toNativeSeparators(journal.filePath());
    }
    if (left.isEmpty())
        return {};
    return QCoreApplication::translate(
               "Store", "%1 %2 what the run changed in the tables; do not delete %3: the next run, or any "
                        "program that opens the tables, puts the rows back")
        .arg(left.join(QStringLiteral(", ")),
             left.size() == 1 ? QCoreApplication::translate("Store", "holds the rows as they were before")
                              : QCoreApplication::translate("Store", "hold the rows as they were before"),
             left.size() == 1 ? QCoreApplication::translate("Store", "it")
                              : QCoreApplication::translate("Store", "them"));
}

} // namespace advrestore
