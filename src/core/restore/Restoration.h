#pragma once

#include "DatabaseFolder.h"
#include "DuplicateRule.h"
#include "PendingChanges.h"
#include "RunChanges.h"
#include "RunObserver.h"
#include "ScheduleRows.h"
#include "store/RunTables.h"
#include "store/StoreError.h"
#include "store/StoreHooks.h"
#include "text/Clock.h"
#include "text/RegionalSettings.h"

#include <QElapsedTimer>

#include <functional>
#include <unordered_map>
#include <vector>

namespace advrestore {

class ChangeLogWriter;
class Spill;

/// What a run did; counters grow while it works.
struct RunSummary
{
    qint64 restored = 0;
    qint64 historyDeleted = 0;
    qint64 dates = 0;
    qint64 datesDone = 0;
    qint64 rowsExamined = 0;
    qint64 duplicatesRemoved = 0;
    /// Of them: rows whose whole name differs from the kept row's, the same only once both are cut
    /// to the length the run writes.
    qint64 duplicatesByCut = 0;
    qint64 renumbered = 0;
    /// Kept rows whose name the run cut to the length it writes.
    qint64 namesCut = 0;
    /// Other values of kept rows written as the run writes them (a blank filled in, a value of
    /// another type), the number apart: a line each in the report.
    qint64 valuesNormalised = 0;
    qint64 elapsedMsecs = 0;
    bool committed = false;
    /// What the operator should know of a run that completed all the same.
    QStringList warnings;
};

/// How much of the schedule a run holds in memory: the rows of the days in hand (unless one day
/// has more), the rows of later days read before their turn, and the changes to a stretch of rows;
/// the rest waits in temporary files.
struct RestorationLimits
{
    qint64 rowsInMemory = qint64{1} << 15;
    qint64 rowsPerChangeGroup = qint64{1} << 16;
    // 24 MB of rows.
    qint64 rowsWaiting = (qint64{24} << 20) / static_cast<qint64>(sizeof(ScheduleRow));
};

/// The restoration run: moves the archive rows dated after yesterday back into the schedule,
/// deletes them from the archive, then removes duplicates and renumbers the schedule date by
/// date. Everything happens in one transaction over both tables: a run either completes or
/// leaves them as they were.
class Restoration
{
public:
    enum class Outcome { Completed, FolderMissing };

    using Limits = RestorationLimits;

    /// `limits`: the defaults suit every table; small ones take a small table along the paths of a
    /// large one.
    Restoration(const Clock& clock, RegionalSettings settings, RunObserver& observer, Limits limits = {});
    ~Restoration();

    /// Where the tests reach into the store's work; a program gives none.
    void setStoreHooks(StoreHooks hooks) { m_hooks = std::move(hooks); }

    /// Runs on the folder text. Sets DbFolder; gives FolderMissing (nothing touched) when no folder
    /// of that path exists. A store failure raises StoreError with both tables as they were.
    /// A dry run does all the work and rolls it back.
    Outcome run(const QString& folderText, bool dryRun = false);

    /// "Путь " + DbFolder + " не найден!"
    static QString folderMissingMessage();
    /// The same of a folder as the operator gave it.
    static QString folderMissingMessage(const QString& folderText);
    /// "Перенос выполнен"
    static QString completedMessage();

    /// The counters of the current or last run.
    const RunSummary& summary() const { return m_summary; }

    /// Where the run also reports each change it makes (a dry run: each it would make), such as a
    /// report the operator asked for; none by default. The changes are read back from the run's
    /// log (its record's, or one of its own) before the commit, so that the report says what the
    /// record says.
    void setChangeSink(RunChangeSink* sink) { m_reportSink = sink; }
    /// Whether a run that commits keeps its record beside the tables (RunRecord); on by default.
    /// A run whose record cannot be written does not commit.
    void setRecording(bool on) { m_recording = on; }
    /// Where the record of the last run lies (its summary), once it committed with one.
    const QString& recordPath() const { return m_recordPath; }
    /// The folder of the current or last run, as DbFolder holds it: with its final separator.
    const QString& folder() const { return m_folder; }

private:
    void transfer(RunTables& tables);
    void DeleteDoubles(RunTables& tables);
    void removeDuplicates(std::size_t first, std::size_t end);
    ScheduleRow readRow(RowId id, const AssignmentValues& stored, quint64 others, const QString& path,
                        bool blankTextIsEmpty);
    /// The row's record, its number as the run leaves it.
    AdAssignment recordOf(const ScheduleRow& row, qint32 number) const;
    const ScheduleRowExtra* extraOf(const ScheduleRow& row) const;
    void writeChanges(RunTables& tables);
    /// The rows moved from the archive, whole, for the record and the report.
    void startReportingRestored(const Fields& archiveFields);
    void reportRestored(RowId row, const RowValues& values, std::optional<RowId> became);
    QStringList recordSummary() const;
    /// Logs a kept row's changes and, for undo, what the run leaves in it.
    void recordKept(const ScheduleRow& row, qint32 number);
    RunChangeSink* m_reportSink = nullptr; // given the run's changes from its log once they are all known
    ChangeLogWriter* m_log = nullptr;      // during a run that keeps a record or reports: its changes
    bool m_undoable = false;               // and what undoing it takes
    std::array<int, 4> m_restoredFields{}; // of the archive's date, time, name and number
    bool m_reportOnRemoval = false;        // the restored rows are reported as the archive lets them go
    // Then the schedule rows they became, in the same order, and the next one's place.
    std::vector<RowId> m_becameRows;
    std::size_t m_becameNext = 0;
    std::optional<RowId> m_firstAppended; // of the rows the run appended to the schedule
    qint64 m_appendedCount = 0;           // rows the run appended to the schedule
    qint64 m_scheduleRows = 0;            // rows of the schedule once the archive's were appended
    bool m_recording = true;
    QString m_recordPath;
    QString m_folder;

    const Clock& m_clock;
    RegionalSettings m_settings;
    RunObserver& m_observer;
    RunSummary m_summary;
    QElapsedTimer m_elapsed;
    Limits m_limits;
    StoreHooks m_hooks;
    // The rows of the dates in hand, sorted, and the changes not yet written: in memory, or by
    // stretches of rows in temporary files.
    std::vector<ScheduleRow> m_rows;
    std::unordered_map<RowId, ScheduleRowExtra> m_extras; // of the rows in memory
    NameTable m_names{NameLength};
    PendingChanges m_changes;
    DuplicateRule m_rule;
};

} // namespace advrestore
