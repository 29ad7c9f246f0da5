#include "ScheduleRows.h"

#include "text/TextRules.h"

namespace advrestore {

quint32 NameTable::intern(const QString& name)
{
    if (const auto same = m_byStorage.find(name))
        return *same;
    const auto at = m_ids.constFind(name);
    if (at != m_ids.constEnd()) {
        m_byStorage.add(name, *at);
        return *at;
    }
    const auto id = static_cast<quint32>(m_names.size());
    m_ids.insert(name, id);
    m_names.push_back(name);
    m_byStorage.add(name, id);
    m_kept.push_back(id);
    const QString kept = leftChars(name, m_length);
    if (kept.size() != name.size()) {
        const quint32 keptId = intern(kept);
        m_kept[id] = keptId;
    }
    return id;
}

void NameTable::clear()
{
    m_ids.clear();
    m_names.clear();
    m_kept.clear();
    m_byStorage.clear();
}

} // namespace advrestore
