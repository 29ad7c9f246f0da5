#include "RunTables.h"

#include "SqliteRunTables.h"
#include "SqliteStore.h"
#include "StoreError.h"
#include "StoreRunTables.h"
#include "paradox/ParadoxRunTables.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>

namespace advrestore {

const std::array<QString, AssignmentFieldCount>& assignmentFieldNames()
{
    static const std::array<QString, AssignmentFieldCount> names = {
        QStringLiteral("FDayOfWeek"), QStringLiteral("FNumber"), QStringLiteral("FOrder"), QStringLiteral("FYearOrder"),
        QStringLiteral("FName"),      QStringLiteral("FDate"),   QStringLiteral("FTime")};
    return names;
}

bool isAssignmentField(const QString& name)
{
    const auto& names = assignmentFieldNames();
    return std::any_of(names.begin(), names.end(),
                       [&](const QString& field) { return field.compare(name, Qt::CaseInsensitive) == 0; });
}

AssignmentValues valuesOf(const AdAssignment& r)
{
    return {qint64{r.FDayOfWeek}, qint64{r.FNumber}, qint64{r.FOrder}, qint64{r.FYearOrder}, r.FName, r.FDate, r.FTime};
}

void DateCounter::add(const Value& date, const QString& table)
{
    if (isBlank(date))
        ++m_blanks;
    else
        ++m_counts[readDateTime(date, assignmentFieldNames()[Date], table)];
}

std::vector<ScheduleDate> DateCounter::dates() const
{
    std::vector<ScheduleDate> dates;
    if (m_blanks)
        dates.push_back({true, 0.0, m_blanks});
    for (const auto& [value, rows] : m_counts)
        dates.push_back({false, value, rows});
    return dates;
}

void ChangeBatch::sort()
{
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.row < b.row; });
}

namespace {

// A Paradox table without a primary key, as its header's file type says.
bool unkeyedParadox(const QString& path, TableFormat format)
{
    if (format != TableFormat::Paradox)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(6);
    return head.size() == 6 && head[4] == 2;
}

} // namespace

std::unique_ptr<RunTables> runTablesOver(std::unique_ptr<TableStore> store, const QString& schedulePath,
                                         const QString& archivePath)
{
    return std::make_unique<StoreRunTables>(std::move(store), schedulePath, archivePath);
}

std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access)
{
    // Each format is told once: a table that cannot be read is reported at once, without a second
    // wait for a file another program may be replacing at this moment.
    const TableFormat schedule = readableTableFormat(schedulePath);
    const TableFormat archive = readableTableFormat(archivePath);
    // Tables without a key are streamed block by block; a keyed table is kept in key order, which
    // the general store does in memory.
    if (unkeyedParadox(schedulePath, schedule) && unkeyedParadox(archivePath, archive))
        return std::make_unique<ParadoxRunTables>(schedulePath, archivePath, access);
    if (schedule == TableFormat::Sqlite && archive == TableFormat::Sqlite)
        return std::make_unique<SqliteRunTables>(schedulePath, archivePath, access);
    return runTablesOver(openTableStore(access), schedulePath, archivePath);
}

} // namespace advrestore
