#pragma once

#include "store/RunTables.h"

#include <functional>
#include <memory>
#include <vector>

namespace advrestore {

class Spill;

/// The changes a run makes to the schedule's rows, kept until it writes them: in memory, or, for a
/// schedule too large for that, in one spill per stretch of rows, so that each stretch is written
/// in one pass over its part of the table. Written in batches in the order of the rows; where the
/// table keeps each number unique, in two passes, so that a number is never written while another
/// row may still hold it.
class PendingChanges
{
public:
    PendingChanges();
    ~PendingChanges();
    PendingChanges(const PendingChanges&) = delete;
    PendingChanges& operator=(const PendingChanges&) = delete;

    /// Drops every change kept; from now on they are kept in memory.
    void clear();
    /// From now on, the changes of rows from `firstRow` on (up to the next stretch) go to a spill of
    /// their own. Stretches begin in ascending order of rows.
    void beginStretch(RowId firstRow);
    /// A change; a Rewrite's value is rewriteIndex() at the time and `rewrite` its values.
    void add(const ChangeBatch::Change& change, const AdAssignment* rewrite = nullptr);
    /// The value a Rewrite added now takes.
    qint32 rewriteIndex() const { return static_cast<qint32>(m_batch.rewrites.size()); }
    /// Writes every change to `tables` and forgets them; `progress(written, total)` after each
    /// batch, `total` counting each pass.
    void write(RunTables& tables, const std::function<void(qint64, qint64)>& progress);

private:
    qint64 m_count = 0;
    ChangeBatch m_batch;
    std::vector<RowId> m_stretchFirstRow;
    std::vector<std::unique_ptr<Spill>> m_spills;
};

} // namespace advrestore
