#include "RunTables.h"

#include "Hash.h"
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

void OtherFieldsHash::add(const Value& value)
{
    // The kind, then the value's bytes with their length, so that no two rows of values give
    // the same bytes.
    const auto kind = static_cast<char>(value.index());
    m_bytes.append(kind);
    const auto counted = [this](const char* data, qsizetype size) {
        const auto length = static_cast<quint32>(size);
        m_bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
        m_bytes.append(data, size);
    };
    if (const auto* integer = std::get_if<qint64>(&value))
        m_bytes.append(reinterpret_cast<const char*>(integer), sizeof *integer);
    else if (const auto* real = std::get_if<double>(&value))
        m_bytes.append(reinterpret_cast<const char*>(real), sizeof *real);
    else if (const auto* text = std::get_if<QString>(&value))
        counted(reinterpret_cast<const char*>(text->utf16()), text->size() * 2);
    else if (const auto* bytes = std::get_if<QByteArray>(&value))
        counted(bytes->constData(), bytes->size());
}

std::vector<int> otherFields(const Fields& fields)
{
    std::vector<int> others;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].rowIdentity && !isAssignmentField(fields[i].name))
            others.push_back(static_cast<int>(i));
    return others;
}

quint64 OtherFieldsHash::value() const
{
    if (m_bytes.isEmpty())
        return 0;
    return hash64(m_bytes.constData(), static_cast<std::size_t>(m_bytes.size()));
}

void ChangeBatch::sort()
{
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.row < b.row; });
}

} // namespace advrestore
