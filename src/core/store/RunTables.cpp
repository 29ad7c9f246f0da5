#include "RunTables.h"

#include "StoreError.h"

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

void DateCounter::add(const Value& date, const QString& table, qint64 rows)
{
    if (isBlank(date))
        m_blanks += rows;
    else
        m_counts[readDateTime(date, assignmentFieldNames()[Date], table)] += rows;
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

namespace {

[[noreturn]] void notForUndo()
{
    throw StoreError(QStringLiteral("These tables were not opened to take a run back"));
}

} // namespace

void RunTables::visitRestorable(double cutOff, const std::function<void(RowId, const RowValues&)>& visit)
{
    const std::unique_ptr<RowCursor> rows = restorableRows(cutOff);
    RowValues values;
    while (rows->next()) {
        values.clear();
        for (std::size_t i = 0; i < rows->fields().size(); ++i)
            values.push_back({static_cast<int>(i), rows->value(static_cast<int>(i))});
        visit(rows->rowId(), values);
    }
}

void RunTables::updateScheduleRow(RowId, const RowValues&)
{
    notForUndo();
}

void RunTables::removeScheduleRow(RowId)
{
    notForUndo();
}

void RunTables::insertIntoSchedule(qint64, const RowValues&)
{
    notForUndo();
}

void RunTables::insertIntoArchive(qint64, const RowValues&)
{
    notForUndo();
}

void ChangeBatch::sort()
{
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.row < b.row; });
}

} // namespace advrestore
