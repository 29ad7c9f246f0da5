#pragma once

#include "store/RunTables.h"

#include <vector>

namespace advrestore {

/// The whole day a date's selection gives: the date written as text and read back.
double dayOf(double date);

/// The schedule's whole days cut into groups of consecutive days whose rows fit in memory together;
/// a day with more rows is a group of its own. A date that is no whole day (blank, a time of day
/// with it, no number) is in no group: no date's selection gives its rows.
class DayGroups
{
public:
    /// `dates` as RunTables::scheduleDates() gives them.
    DayGroups(const std::vector<ScheduleDate>& dates, qint64 rowsInMemory);

    std::size_t size() const { return m_lastDay.size(); }
    /// The group of a row by its FDate: size() when it is in none.
    std::size_t groupOf(double date) const;
    double lastDay(std::size_t group) const { return m_lastDay[group]; }
    /// The rows the dates counted in a group.
    qint64 rows(std::size_t group) const { return m_rows[group]; }

private:
    std::vector<double> m_lastDay;
    std::vector<qint64> m_rows;
};

} // namespace advrestore
