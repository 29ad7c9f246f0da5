#include "Formats.h"

#include "store/StoreError.h"
#include "store/StoreHooks.h"
#include "store/paradox/ParadoxFormat.h"
#include "store/sqlite/SqliteFormat.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace advrestore {

namespace {

QString formatName(TableFormat format)
{
    return format == TableFormat::Sqlite ? QStringLiteral("SQLite") : QStringLiteral("Paradox");
}

// One transaction cannot span two formats, so the tables of one store share one format.
StoreError mixedFormatsError(const QString& path, TableFormat format, const QString& first, TableFormat firstFormat)
{
    return StoreError(
        StoreError::Kind::Unsupported,
        QCoreApplication::translate("Store", "%1 is a %2 table but %3 is a %4 one; the tables must share one format")
            .arg(QDir::toNativeSeparators(path), formatName(format), QDir::toNativeSeparators(first),
                 formatName(firstFormat)));
}

// The format both tables are kept in. Each file's format is told once: a table that cannot be read
// is reported at once, without a second wait for a file another program may be replacing.
TableFormat formatOfBoth(const QString& schedulePath, const QString& archivePath)
{
    const TableFormat schedule = readableTableFormat(schedulePath);
    const TableFormat archive = readableTableFormat(archivePath);
    if (archive != schedule)
        throw mixedFormatsError(archivePath, archive, schedulePath, schedule);
    return schedule;
}

} // namespace

std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access,
                                         const StoreHooks& hooks)
{
    std::unique_ptr<RunTables> tables = formatOfBoth(schedulePath, archivePath) == TableFormat::Sqlite
                                            ? sqlite::openRunTables(schedulePath, archivePath, access)
                                            : paradox::openRunTables(schedulePath, archivePath, access, hooks);
    if (hooks.wrapRunTables)
        tables = hooks.wrapRunTables(std::move(tables));
    return tables;
}

std::unique_ptr<UndoTables> openTablesToUndo(const QString& schedulePath, const QString& archivePath)
{
    if (formatOfBoth(schedulePath, archivePath) == TableFormat::Sqlite)
        return sqlite::openTablesToUndo(schedulePath, archivePath);
    return paradox::openTablesToUndo(schedulePath, archivePath);
}

std::unique_ptr<TableReader> openTableReader(const QString& path, int codePage)
{
    if (readableTableFormat(path) == TableFormat::Sqlite)
        return sqlite::openReader(path);
    return paradox::openReader(path, codePage);
}

QStringList checkTable(const QString& path)
{
    QStringList problems;
    try {
        if (readableTableFormat(path) == TableFormat::Sqlite)
            sqlite::checkTable(path, QFileInfo(path).completeBaseName(), problems);
        else
            paradox::checkTable(path, problems);
    } catch (const StoreError& error) {
        problems << error.message();
    }
    return problems;
}

std::unique_ptr<TableWriter> createTable(TableFormat format, const QString& path, const QString& name,
                                         const std::vector<NewField>& fields, qint64 rows, const NewIndexes& indexes)
{
    if (format == TableFormat::Sqlite)
        return sqlite::createTable(path, name, fields);
    return paradox::createTable(path, fields, rows, indexes);
}

void completeUnfinishedChange(const QString& folder)
{
    paradox::completeUnfinishedChange(folder);
}

void requireUnusedTable(const QString& path)
{
    if (!QFile::exists(path))
        return;
    if (platform::heldOpen(path) || (detectTableFormat(path) == TableFormat::Sqlite && sqlite::heldLocked(path)))
        throw inUseError(path);
}

} // namespace advrestore
