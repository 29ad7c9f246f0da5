#include "ScheduleRows.h"

#include "text/TextRules.h"

namespace advrestore {

quint32 NameTable::intern(const QString& name)
{
    // A name shared with one the table holds is told by its storage, which the table keeps from
    // going to another text; storage the name does not own (a literal, raw data) never is.
    const bool owned = name.data_ptr().isMutable();
    if (owned) {
        if (const auto same = m_byStorage.find(name.constData()); same != m_byStorage.end())
            return same->second;
    }
    const auto at = m_ids.constFind(name);
    if (at != m_ids.constEnd()) {
        if (owned && m_byStorage.size() < MostShared) {
            m_held.push_back(name);
            m_byStorage.emplace(name.constData(), *at);
        }
        return *at;
    }
    const auto id = static_cast<quint32>(m_names.size());
    m_ids.insert(name, id);
    m_names.push_back(name);
    if (owned)
        m_byStorage.emplace(name.constData(), id);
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
    m_held.clear();
}

} // namespace advrestore
