#pragma once

#include "RunObserver.h"
#include "store/RunTables.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace advrestore {

/// What undoing a run did.
struct UndoSummary
{
    QString run;             // the record's name
    qint64 archiveRows = 0;  // put back into the archive
    qint64 appendedRows = 0; // taken out of the schedule
    qint64 droppedRows = 0;  // put back into the schedule
    qint64 changedRows = 0;  // given back their values
    /// Rows that went back under a new identity, since another program's row holds theirs now.
    QStringList newIdentities;
    /// For the operator: what could not be done once the undo had committed.
    QStringList warnings;
};

/// Takes back the newest recorded run on a folder that is not undone yet, in one transaction over
/// both tables as a run commits; its record then counts as undone, so that the next undo takes
/// back the run before. Refuses, changing nothing and naming the table and the row, when a row the
/// run left was changed since in what undo would overwrite. Gives nothing when no recorded run is
/// left to undo. Reports its progress to `observer`, when given, as a run does. Raises StoreError.
std::optional<UndoSummary> undoLastRun(const QString& folder, RunObserver* observer = nullptr);

} // namespace advrestore
