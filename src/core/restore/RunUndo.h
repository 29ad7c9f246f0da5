#pragma once

#include "store/RunTables.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace advrestore {

/// What a run writes down so that it can be taken back: every archive row it removes and every
/// schedule row it drops, whole, with their places; the rows it appends; and of every schedule
/// row it keeps that it appended or changed, a hash of the assignment it leaves there (date, time,
/// name, number) and the values the changed fields held before. Written as the run works;
/// finish() ends it with a 128-bit XXH3 checksum, so that a file cut short or changed is never
/// taken for a record.
class UndoLog
{
public:
    UndoLog(QIODevice& out, RunTables::RowIdsAfterCommit rowIds);

    void archiveRowRemoved(RowId row, const RowValues& values);
    void scheduleRowDropped(RowId row, const RowValues& values);
    void scheduleRowAppended(RowId row);
    /// The rows the schedule held before the run and holds once it commits.
    void scheduleCounts(qint64 before, qint64 after);
    /// `before`: the changed fields (AssignmentField) with the values they held.
    void scheduleRowLeft(RowId row, double date, double time, const QString& name, qint32 number,
                         const std::vector<std::pair<int, Value>>& before);
    /// Writes the end and the checksum; false when the device refused a write.
    bool finish();

private:
    void put(const QByteArray& bytes);
    void flushIfFull();

    QIODevice& m_out;
    QByteArray m_buffer;
    QDataStream m_stream;
    std::unique_ptr<void, void (*)(void*)> m_hash; // XXH3-128 of everything written
    bool m_failed = false;
};

/// The seven assignment fields of a row as bytes, and back.
QByteArray packValues(const AssignmentValues& values);
AssignmentValues unpackValues(const QByteArray& bytes);

/// What undoing a run did.
struct UndoSummary
{
    QString run;             // the record's name
    qint64 archiveRows = 0;  // put back into the archive
    qint64 appendedRows = 0; // taken out of the schedule
    qint64 droppedRows = 0;  // put back into the schedule
    qint64 changedRows = 0;  // given back their values
};

/// Takes back the newest recorded run on a folder that is not undone yet, in one transaction over
/// both tables as a run commits; its record then counts as undone, so that the next undo takes
/// back the run before. Refuses, changing nothing and naming the table and the row, when a row the
/// run left was changed since in what undo would overwrite, or when no run can be undone. Raises
/// StoreError.
UndoSummary undoLastRun(const QString& folder);

} // namespace advrestore
