#include "DayGroups.h"

#include <algorithm>
#include <cmath>

namespace advrestore {

namespace {

bool wholeDay(double date)
{
    return std::isfinite(date) && date == std::trunc(date);
}

} // namespace

double dayOf(double date)
{
    const double day = std::trunc(date);
    return day == 0.0 ? 0.0 : day; // -0.0 is the same day as 0.0
}

DayGroups::DayGroups(const std::vector<ScheduleDate>& dates, qint64 rowsInMemory)
{
    for (const ScheduleDate& date : dates) {
        if (date.blank || !wholeDay(date.value))
            continue;
        if (m_lastDay.empty() || m_rows.back() + date.rows > rowsInMemory) {
            m_lastDay.emplace_back();
            m_rows.push_back(0);
        }
        m_lastDay.back() = dayOf(date.value);
        m_rows.back() += date.rows;
    }
}

std::size_t DayGroups::groupOf(double date) const
{
    if (!wholeDay(date))
        return size();
    return static_cast<std::size_t>(std::lower_bound(m_lastDay.begin(), m_lastDay.end(), dayOf(date)) -
                                    m_lastDay.begin());
}

} // namespace advrestore
