#include "PendingChanges.h"

#include "Spill.h"

#include <algorithm>

namespace advrestore {

namespace {

// The fields of a record in the order a spill keeps them, for writing and reading alike.
template <typename Record, typename Visit> void eachField(Record& r, Visit visit)
{
    visit(r.FNumber);
    visit(r.FOrder);
    visit(r.FYearOrder);
    visit(r.FDayOfWeek);
    visit(r.FDate);
    visit(r.FTime);
    visit(r.FName);
}

void putRecord(Spill& spill, const AdAssignment& r)
{
    eachField(r, [&](const auto& field) { spill.put(field); });
}

void getRecord(Spill& spill, AdAssignment& r)
{
    eachField(r, [&](auto& field) { spill.get(field); });
}

} // namespace

PendingChanges::PendingChanges() = default;
PendingChanges::~PendingChanges() = default;

void PendingChanges::clear()
{
    m_count = 0;
    m_batch = {};
    m_stretchFirstRow.clear();
    m_spills.clear();
}

void PendingChanges::beginStretch(RowId firstRow)
{
    m_stretchFirstRow.push_back(firstRow);
    m_spills.push_back(std::make_unique<Spill>());
}

void PendingChanges::add(const ChangeBatch::Change& change, const AdAssignment* rewrite)
{
    ++m_count;
    if (m_spills.empty()) {
        m_batch.changes.push_back(change);
        if (rewrite)
            m_batch.rewrites.push_back(*rewrite);
        return;
    }
    const auto stretch = std::upper_bound(m_stretchFirstRow.begin(), m_stretchFirstRow.end(), change.row) -
                         m_stretchFirstRow.begin() - 1;
    Spill& spill = *m_spills[static_cast<std::size_t>(std::max<std::ptrdiff_t>(stretch, 0))];
    spill.put(change.row);
    spill.put(change.value);
    spill.put(change.kind);
    spill.put(change.fields);
    if (rewrite)
        putRecord(spill, *rewrite);
    spill.done();
}

void PendingChanges::write(RunTables& tables, const std::function<void(qint64, qint64)>& progress)
{
    using Kind = ChangeBatch::Change::Kind;
    const bool twoPasses = tables.numbersMustStayUnique();
    const int passes = twoPasses ? 2 : 1;
    const qint64 total = m_count * passes;
    qint64 written = 0;
    const auto write = [&](int pass) {
        if (twoPasses) {
            // First the dropped rows go and every row whose number changes has it blank for a
            // moment, then the new numbers are written.
            std::vector<ChangeBatch::Change> all = std::move(m_batch.changes);
            m_batch.changes.clear();
            for (ChangeBatch::Change change : all) {
                const bool numbered = change.kind == Kind::Renumber ||
                                      (change.kind == Kind::Rewrite && (change.fields & fieldBit(Number)));
                if (pass == 0 && change.kind == Kind::Remove)
                    m_batch.changes.push_back(change);
                else if (pass == 0 && numbered)
                    m_batch.changes.push_back({change.row, 0, Kind::Park, 0});
                else if (pass == 1 && change.kind != Kind::Remove)
                    m_batch.changes.push_back(change);
            }
        }
        if (!m_batch.empty()) {
            // In the order of the rows, the writes walk the table once.
            m_batch.sort();
            tables.apply(m_batch);
        }
        written += static_cast<qint64>(m_batch.changes.size());
        m_batch.clear();
        progress(std::min(written, total), total);
    };
    if (m_spills.empty()) {
        // The second pass needs the batch the first one uses up.
        const ChangeBatch all = twoPasses ? m_batch : ChangeBatch{};
        for (int pass = 0; pass < passes; ++pass) {
            if (pass > 0)
                m_batch = all;
            write(pass);
        }
    } else {
        for (int pass = 0; pass < passes; ++pass) {
            for (const std::unique_ptr<Spill>& spill : m_spills) {
                spill->readAll(
                    [&](Spill& from) {
                        ChangeBatch::Change& change = m_batch.changes.emplace_back();
                        from.get(change.row);
                        from.get(change.value);
                        from.get(change.kind);
                        from.get(change.fields);
                        if (change.kind == Kind::Rewrite) {
                            change.value = static_cast<qint32>(m_batch.rewrites.size());
                            getRecord(from, m_batch.rewrites.emplace_back());
                        }
                    },
                    pass + 1 < passes);
                write(pass);
            }
        }
    }
    clear();
}

} // namespace advrestore
