#pragma once

#include "store/RunTables.h"

#include <QHash>

#include <functional>
#include <vector>

namespace advrestore {

/// Decides one date's duplicates and numbers. The rows come in the order of the date's selection,
/// by slot (FTime), then by number: a row whose slot and name match an earlier kept row's is a
/// duplicate; the kept rows are numbered 1, 2, … along each stretch of one slot. The same answer as
/// searching the kept list from its start for each row, found through a hash of (slot, name).
/// Keeps its working memory from one date to the next.
class DuplicateRule
{
public:
    /// Applies the rule to `count` rows, `recordAt(i)` giving the i-th (its FTime and FName, any
    /// type that tells equal names by equality). Then kept() lists the rows kept, ascending, and
    /// numbers() the number of each of them.
    template <typename RecordAt> void apply(std::size_t count, RecordAt recordAt);

    const std::vector<quint32>& kept() const { return m_kept; }
    const std::vector<qint32>& numbers() const { return m_numbers; }
    /// Of each row not kept, in their order: the row kept in its place.
    const std::vector<quint32>& duplicateOf() const { return m_duplicateOf; }

private:
    std::vector<quint32> m_kept;
    std::vector<quint32> m_duplicateOf;
    std::vector<qint32> m_numbers;
    std::vector<qint32> m_seen; // open addressing: of the kept rows, by (slot, name)
};

template <typename RecordAt> void DuplicateRule::apply(std::size_t count, RecordAt recordAt)
{
    std::size_t capacity = 16;
    while (capacity < 2 * count)
        capacity *= 2;
    m_seen.assign(capacity, -1);
    m_kept.clear();
    m_numbers.clear();
    m_duplicateOf.clear();
    for (std::size_t index = 0; index < count; ++index) {
        const auto& r = recordAt(index);
        const double time = r.FTime == 0.0 ? 0.0 : r.FTime; // -0.0 equals 0.0 and must hash alike
        std::size_t probe = (qHash(r.FName) ^ (std::hash<double>{}(time)*0x9e3779b97f4a7c15ULL)) & (capacity - 1);
        bool duplicate = false;
        for (; m_seen[probe] >= 0; probe = (probe + 1) & (capacity - 1)) {
            const auto& other = recordAt(static_cast<std::size_t>(m_seen[probe]));
            if (other.FTime == r.FTime && other.FName == r.FName) {
                duplicate = true;
                m_duplicateOf.push_back(static_cast<quint32>(m_seen[probe]));
                break;
            }
        }
        if (!duplicate) {
            m_seen[probe] = static_cast<qint32>(index);
            m_kept.push_back(static_cast<quint32>(index));
        }
    }
    if (m_kept.empty())
        return;
    double slot = recordAt(m_kept.front()).FTime;
    qint32 counter = 1;
    for (quint32 index : m_kept) {
        const double time = recordAt(index).FTime;
        if (time == slot) {
            m_numbers.push_back(counter++);
        } else {
            slot = time;
            m_numbers.push_back(1);
            counter = 2;
        }
    }
}

} // namespace advrestore
