#pragma once

#include "RowCursor.h"
#include "StoreWork.h"
#include "TableFormat.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace advrestore {

/// The seven assignment fields, as the run reads them.
enum AssignmentField { DayOfWeek, Number, Order, YearOrder, Name, Date, Time, AssignmentFieldCount };

/// A field's bit in a set of assignment fields.
constexpr quint8 fieldBit(int field)
{
    return static_cast<quint8>(1u << field);
}

/// Whether an assignment field holds a whole number (the others: a name, a date, a time).
constexpr bool isIntegerField(int field)
{
    return field <= YearOrder;
}

/// Their names, in the order of AssignmentField.
const std::array<QString, AssignmentFieldCount>& assignmentFieldNames();

/// Whether a field name is one of the seven, in any case.
bool isAssignmentField(const QString& name);

/// The seven assignment fields of one row, as stored.
using AssignmentValues = std::array<Value, AssignmentFieldCount>;

struct AdAssignment;
/// The values a row's seven fields are written with, in the order of AssignmentField.
AssignmentValues valuesOf(const AdAssignment& record);

/// The working record of one schedule row.
struct AdAssignment
{
    qint32 FNumber = 0;
    qint32 FOrder = 0;
    qint32 FYearOrder = 0;
    qint32 FDayOfWeek = 0;
    double FDate = 0;
    double FTime = 0;
    QString FName;
};

/// A schedule row as a pass over the table gives it: its identity, its seven fields, and a hash of
/// every other field but the table's own row identity (otherFieldsHash), so that a change another
/// program makes to any field of a row shows.
using ScheduleVisit = std::function<void(RowId, const AssignmentValues&, quint64 others)>;

/// A hash of a row's fields beyond the seven, added one value (or one field's bytes) at a time;
/// 0 for a row that has none. Each store hashes its fields alike in every pass.
class OtherFieldsHash
{
public:
    void add(const Value& value);
    quint64 value() const;
    /// Starts the next row, keeping the memory.
    void clear() { m_bytes.resize(0); }
    /// For a store that appends its fields' bytes as it stores them, alike in every pass.
    QByteArray& bytes() { return m_bytes; }

private:
    QByteArray m_bytes;
};

/// The fields of a table that otherFieldsHash covers: all but the seven and the row identity.
std::vector<int> otherFields(const Fields& fields);

/// One distinct FDate of the schedule and how many rows carry it.
struct ScheduleDate
{
    bool blank = false;
    double value = 0;
    qint64 rows = 0;
};

/// Counts the rows of each distinct FDate, for RunTables::scheduleDates().
class DateCounter
{
public:
    /// The FDate of `rows` rows; raises StoreError naming the table when it is no date-time.
    void add(const Value& date, const QString& table, qint64 rows = 1);
    /// A blank first, then ascending.
    std::vector<ScheduleDate> dates() const;

private:
    qint64 m_blanks = 0;
    std::map<double, qint64> m_counts;
};

/// Changes to schedule rows, applied together in the order of the rows they touch.
struct ChangeBatch
{
    struct Change
    {
        // Park: FNumber blank for a moment, before the row's new number is written.
        enum class Kind : quint8 { Remove, Renumber, Rewrite, Park };
        RowId row = 0;
        // Renumber: the new FNumber; Rewrite: the index of the row's values in `rewrites`.
        qint32 value = 0;
        Kind kind = Kind::Remove;
        // Rewrite: the fields to write (fieldBit).
        quint8 fields = 0;
    };
    std::vector<Change> changes;
    /// The seven fields of rewritten rows.
    std::vector<AdAssignment> rewrites;

    bool empty() const { return changes.empty(); }
    void clear()
    {
        changes.clear();
        rewrites.clear();
    }
    /// Orders the changes by row.
    void sort();
};

/// The schedule and the archive of one folder, shaped like the restoration run's own work: the
/// archive rows to restore and delete, the schedule's dates, one pass over the schedule in its
/// physical order, and batches of changes. Every operation raises StoreError on failure; all of
/// them happen in one transaction over both tables.
class RunTables : public StoreWork
{
public:
    virtual ~RunTables() = default;

    /// The fields of each table; the schedule is opened first, then the archive.
    virtual const Fields& scheduleFields() = 0;
    virtual const Fields& archiveFields() = 0;

    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;

    /// The archive rows whose FDate is later than the cut-off, in the archive's order: the fields
    /// named (a store may give others as well), or every field when none is.
    virtual std::unique_ptr<RowCursor> restorableRows(double cutOff, const QStringList& fields = {}) = 0;
    virtual qint64 countRestorable(double cutOff) = 0;
    /// Adds a row at the end of the schedule; fields not given take the table's default, text
    /// longer than a field is cut to its width. Gives the row's identity during the transaction.
    virtual RowId appendToSchedule(const RowValues& values) = 0;
    /// Copies the restorable rows into the schedule in one statement where the store can and every
    /// row is plain (whole numbers of 32 bits or blanks, text or blank names, date-times): blank
    /// whole numbers become 0, a blank name the empty text cut to `nameLength` characters, a blank
    /// FTime 0, every other field both tables share (but the schedule's row identity) is copied,
    /// text cut to its field's width. Calls `progress(done, fraction)` before every 100th row, with
    /// the part of the archive read so far (by its rows' identities: no pass of its own counts
    /// them). Gives
    /// the number of rows copied, or -1 when the rows must be copied one by one; then it copied
    /// none.
    virtual qint64 copyRestorable(double cutOff, int nameLength, const std::function<void(qint64, double)>& progress)
    {
        Q_UNUSED(cutOff);
        Q_UNUSED(nameLength);
        Q_UNUSED(progress);
        return -1;
    }
    /// Deletes the archive rows whose FDate is later than the cut-off; gives their number.
    /// `removed`, when given, is called with each of them as it goes, in the archive's order: its
    /// identity and every field (as archiveFields() lists them).
    virtual qint64 removeRestored(double cutOff, const std::function<void(RowId, const RowValues&)>& removed = {}) = 0;

    /// The distinct values of the schedule's FDate, a blank first, then ascending.
    virtual std::vector<ScheduleDate> scheduleDates() = 0;
    /// Calls `visit` with every schedule row, in the table's physical order, which their identities
    /// follow: ascending.
    virtual void scanSchedule(const ScheduleVisit& visit) = 0;
    /// The changes follow, and the run holds few rows of its own from now on: a store may take
    /// more memory to write them.
    virtual void beginWriting() {}
    /// Applies a batch sorted by row; each row appears once.
    virtual void apply(const ChangeBatch& batch) = 0;
    /// Whether the schedule refuses two rows with one number where other fields agree (a unique
    /// constraint or index over FNumber), so that numbers must change in two steps.
    virtual bool numbersMustStayUnique() { return false; }
    /// Whether the schedule keeps a blank text and the empty one alike (a Paradox table does), so
    /// that the empty text written over a blank one changes nothing.
    virtual bool scheduleTextBlankIsEmpty() { return false; }

    /// For a run that can be taken back. How the schedule's row identities stand after the commit:
    /// as they are (rowids), renumbered by position in the order of the rows (a table rewritten
    /// whole, its added rows after the others, removed rows leaving no gap), or by position in the
    /// order of a key (a keyed table rewritten whole; schedulePlacesAfterCommit() tells each row's).
    /// Nothing when the store cannot say, and then a run cannot be taken back.
    enum class RowIdsAfterCommit { Kept, ByPosition, ByKeyOrder };
    virtual std::optional<RowIdsAfterCommit> rowIdsAfterCommit() { return std::nullopt; }
    /// With ByKeyOrder, once every change is made and before the commit: for each schedule row by
    /// its identity now, the place (from 0) it takes in the committed table; -1 for a row removed.
    virtual std::vector<qint64> schedulePlacesAfterCommit() { return {}; }
    /// The identities of the rows appended to the schedule in this transaction, ascending.
    virtual std::vector<RowId> appendedRows() { return {}; }
    /// From now on, apply() calls `visit` with every field of each schedule row it removes, as the
    /// row stood before this transaction's changes to it (none: it stops). Read as the row goes,
    /// it costs no second walk over the table.
    virtual void setRemovedRowsVisitor(std::function<void(RowId, const RowValues&)> visit) { Q_UNUSED(visit); }

protected:
    /// Calls `visit` with every restorable row whole, in the archive's order.
    void visitRestorable(double cutOff, const std::function<void(RowId, const RowValues&)>& visit);
};

/// The schedule and the archive as undo sees them: their fields, one pass over the schedule, and
/// the changes that put a run's rows back, in one transaction over both tables (openTablesToUndo()).
/// Every operation raises StoreError on failure.
class UndoTables
{
public:
    virtual ~UndoTables() = default;

    virtual const Fields& scheduleFields() = 0;
    virtual const Fields& archiveFields() = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    /// As RunTables::scanSchedule().
    virtual void scanSchedule(const ScheduleVisit& visit) = 0;

    /// Sets fields of one schedule row, removes one, and adds a row that becomes the `position`-th
    /// (from 0) of its table's rows in their order, where the table keeps an order of its own;
    /// elsewhere at its end. An added row goes back under the identity its values give it; where
    /// another row holds that identity now, under a new one, which the insert gives (else
    /// nothing). Where another unique key of the table forbids the row, it raises StoreError (key
    /// violation) naming both rows.
    virtual void updateScheduleRow(RowId row, const RowValues& values) = 0;
    virtual void removeScheduleRow(RowId row) = 0;
    virtual std::optional<RowId> insertIntoSchedule(qint64 position, const RowValues& values) = 0;
    virtual std::optional<RowId> insertIntoArchive(qint64 position, const RowValues& values) = 0;
};

/// Rolls the tables back when it goes out of scope, unless done() was called first: a failure leaves
/// them as they were.
template <typename Tables> class RollbackGuard
{
public:
    explicit RollbackGuard(Tables& tables) : m_tables(tables) {}
    ~RollbackGuard()
    {
        if (!m_done)
            m_tables.rollback();
    }
    RollbackGuard(const RollbackGuard&) = delete;
    RollbackGuard& operator=(const RollbackGuard&) = delete;

    /// The transaction was committed or rolled back otherwise.
    void done() { m_done = true; }

private:
    Tables& m_tables;
    bool m_done = false;
};

} // namespace advrestore
