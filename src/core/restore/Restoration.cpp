#include "Restoration.h"

#include "ChangeLog.h"
#include "DayGroups.h"
#include "DuplicateRule.h"
#include "RunRecord.h"
#include "Spill.h"
#include "WaitingRows.h"

#include "formats/Formats.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

namespace advrestore {

namespace {

// The order of the rows of a date as its selection gives them: by slot, then by number, blanks
// first; rows that tie keep their order in the table, which their identities follow.
bool scheduleOrder(const ScheduleRow& a, const ScheduleRow& b)
{
    if (a.date != b.date)
        return a.date < b.date;
    const bool aTimeBlank = a.flags & ScheduleRow::TimeBlank;
    const bool bTimeBlank = b.flags & ScheduleRow::TimeBlank;
    if (aTimeBlank != bTimeBlank)
        return aTimeBlank;
    if (!aTimeBlank && a.time != b.time)
        return a.time < b.time;
    const bool aNumberBlank = a.flags & ScheduleRow::NumberBlank;
    const bool bNumberBlank = b.flags & ScheduleRow::NumberBlank;
    if (aNumberBlank != bNumberBlank)
        return aNumberBlank;
    if (a.storedNumber != b.storedNumber)
        return a.storedNumber < b.storedNumber;
    return a.id < b.id;
}

// What the duplicate rule compares of a row.
struct SlotAndName
{
    double FTime;
    quint32 FName;
};

} // namespace

Restoration::Restoration(const Clock& clock, RegionalSettings settings, RunObserver& observer, Limits limits)
    : m_clock(clock), m_settings(std::move(settings)), m_observer(observer), m_limits(limits)
{
}

Restoration::~Restoration() = default;

// `blankTextIsEmpty`: the table keeps a blank text as the empty one, which is then no change.
ScheduleRow Restoration::readRow(RowId id, const AssignmentValues& stored, quint64 others, const QString& path,
                                 bool blankTextIsEmpty)
{
    const auto& names = assignmentFieldNames();
    quint8 normalise = 0;
    for (int i = 0; i < AssignmentFieldCount; ++i) {
        const Value& value = stored[static_cast<std::size_t>(i)];
        if (isIntegerField(i) ? !std::holds_alternative<qint64>(value)
            : i == Name       ? !std::holds_alternative<QString>(value) && !(blankTextIsEmpty && isBlank(value))
                              : !std::holds_alternative<double>(value))
            normalise |= fieldBit(i);
    }
    ScheduleRow row;
    QString problem;
    StoreError::Kind problemKind = StoreError::Kind::InvalidValue;
    row.storedNumber = readInteger(stored[Number], names[Number], path);
    // The fields that are only carried matter only for a row that is written back: a value that
    // would change then is an error of that row, raised when it is kept.
    const auto carried = [&](int field) {
        try {
            return readInteger(stored[static_cast<std::size_t>(field)], names[static_cast<std::size_t>(field)], path);
        } catch (const StoreError& error) {
            if (problem.isEmpty()) {
                problem = error.message();
                problemKind = error.kind();
            }
            return 0;
        }
    };
    row.order = carried(Order);
    row.dayOfWeek = carried(DayOfWeek);
    row.yearOrder = carried(YearOrder);
    row.date = readDateTime(stored[Date], names[Date], path);
    row.time = readDateTime(stored[Time], names[Time], path);
    row.name = m_names.intern(readText(stored[Name], names[Name], path));
    row.id = id;
    row.others = others;
    row.flags = static_cast<quint8>((isBlank(stored[Time]) ? ScheduleRow::TimeBlank : 0) |
                                    (isBlank(stored[Number]) ? ScheduleRow::NumberBlank : 0));
    row.normalise = normalise | (m_names.kept(row.name) != row.name ? fieldBit(Name) : 0);
    // A row whose only change is its name cut short keeps its stored values in itself.
    const bool onlyCut = row.normalise == fieldBit(Name) && std::holds_alternative<QString>(stored[Name]);
    if ((row.normalise && !onlyCut) || !problem.isEmpty()) {
        row.flags |= ScheduleRow::HasExtra;
        m_extras[id] = {problem, problemKind, row.normalise ? packValues(stored) : QByteArray()};
    }
    return row;
}

AdAssignment Restoration::recordOf(const ScheduleRow& row, qint32 number) const
{
    AdAssignment r;
    r.FNumber = number;
    r.FOrder = row.order;
    r.FYearOrder = row.yearOrder;
    r.FDayOfWeek = row.dayOfWeek;
    r.FDate = row.date;
    r.FTime = row.time;
    r.FName = m_names[m_names.kept(row.name)];
    return r;
}

const ScheduleRowExtra* Restoration::extraOf(const ScheduleRow& row) const
{
    if (!(row.flags & ScheduleRow::HasExtra))
        return nullptr;
    const auto at = m_extras.find(row.id);
    return at == m_extras.end() ? nullptr : &at->second;
}

QString Restoration::folderMissingMessage(const QString& folderText)
{
    return QStringLiteral("Путь ") + WithTrailingBackslash(folderText) + QStringLiteral(" не найден!");
}

QString Restoration::folderMissingMessage()
{
    return QStringLiteral("Путь ") + DbFolder + QStringLiteral(" не найден!");
}

QString Restoration::completedMessage()
{
    return QStringLiteral("Перенос выполнен");
}

QStringList Restoration::recordSummary() const
{
    const double cutOff = cutOffDate(m_clock);
    return {
        QStringLiteral("Run at: %1")
            .arg(m_clock.now().toOffsetFromUtc(m_clock.now().offsetFromUtc()).toString(Qt::ISODate)),
        QStringLiteral("Folder: %1").arg(QDir::toNativeSeparators(QFileInfo(m_folder).absoluteFilePath())),
        QStringLiteral("Rows dated after: %1").arg(recordDateTimeText(std::floor(cutOff), false)),
        QStringLiteral("Rows restored from the archive: %1").arg(m_summary.restored),
        QStringLiteral("History rows deleted: %1").arg(m_summary.historyDeleted),
        QStringLiteral("Dates processed: %1").arg(m_summary.dates),
        QStringLiteral("Duplicates removed: %1").arg(m_summary.duplicatesRemoved),
        QStringLiteral("  of them the same only once names are cut to %1 characters: %2")
            .arg(NameLength)
            .arg(m_summary.duplicatesByCut),
        QStringLiteral("Rows renumbered: %1").arg(m_summary.renumbered),
        QStringLiteral("Names cut to %1 characters: %2").arg(NameLength).arg(m_summary.namesCut),
        QStringLiteral("Other values normalised: %1").arg(m_summary.valuesNormalised),
    };
}

Restoration::Outcome Restoration::run(const QString& folderText, bool dryRun)
{
    m_summary = RunSummary{};
    m_elapsed.start();
    DbFolder = WithTrailingBackslash(folderText);
    m_folder = DbFolder;
    if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir())
        return Outcome::FolderMissing;

    // A dry run reads: it neither waits for a writer nor finishes what one left.
    const std::unique_ptr<RunTables> tables =
        openRunTables(m_folder + ScheduleFile, m_folder + ArchiveFile,
                      dryRun ? StoreAccess::ReadOnly : StoreAccess::ReadWrite, m_hooks);
    // Both tables take part in the one transaction, so both are opened before it begins.
    tables->scheduleFields();
    tables->archiveFields();

    // What the run changes, row by row: in its record beside the tables (a run that commits), or
    // else, for the report asked for, in a log of its own.
    m_recordPath.clear();
    std::unique_ptr<RunRecord> record;
    if (m_recording && !dryRun)
        record = std::make_unique<RunRecord>(m_folder, m_clock.now(), tables->rowIdsAfterCommit());
    std::unique_ptr<QTemporaryFile> reportFile;
    std::unique_ptr<ChangeLogWriter> reportLog;
    if (!record && m_reportSink) {
        reportFile = std::make_unique<QTemporaryFile>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("advrestore-XXXXXX.changes")));
        if (!reportFile->open())
            throw workingDataFailure(reportFile->fileTemplate(), reportFile.get());
        reportLog = std::make_unique<ChangeLogWriter>(*reportFile, std::nullopt);
    }
    m_log = record ? &record->log() : reportLog.get();
    m_undoable = record && m_log->undoable();
    m_firstAppended.reset();
    m_appendedCount = 0;
    m_becameRows.clear();
    m_becameNext = 0;
    m_scheduleRows = 0;
    struct LogGuard
    {
        ChangeLogWriter*& log;
        ~LogGuard() { log = nullptr; }
    } logGuard{m_log};
    RollbackGuard guard(*tables);
    try {
        tables->begin();

        m_observer.EnterPhase(RunPhase::MovingRows);
        m_observer.ShowProgress(QStringLiteral("Перенос данных"), 0);
        transfer(*tables);
        if (m_log) {
            std::vector<RowId> appended = tables->appendedRows();
            if (m_undoable) {
                m_appendedCount = static_cast<qint64>(appended.size());
                for (const RowId row : appended)
                    m_log->appended(row);
                if (!appended.empty())
                    m_firstAppended = appended.front();
            }
            // The archive lets its rows go in the order they were copied in.
            if (m_reportOnRemoval && static_cast<qint64>(appended.size()) == m_summary.restored)
                m_becameRows = std::move(appended);
        }

        m_observer.EnterPhase(RunPhase::DeletingHistory);
        m_observer.ShowProgress(QStringLiteral("Удаление истории"), 0);
        m_summary.historyDeleted = tables->removeRestored(
            cutOffDate(m_clock),
            m_reportOnRemoval
                ? std::function<void(RowId, const RowValues&)>([this](RowId row, const RowValues& values) {
                      reportRestored(row, values,
                                     m_becameNext < m_becameRows.size()
                                         ? std::optional<RowId>(m_becameRows[m_becameNext++])
                                         : std::nullopt);
                  })
                : std::function<void(RowId, const RowValues&)>());
        m_becameRows = {};

        DeleteDoubles(*tables);

        if (record) {
            // Where the rows of a keyed schedule go at the commit, for undo to find them.
            if (m_undoable && tables->rowIdsAfterCommit() == RunTables::RowIdsAfterCommit::ByKeyOrder)
                m_log->places(tables->schedulePlacesAfterCommit());
            record->finish(recordSummary());
        } else if (reportLog && (!reportLog->finish() || !reportFile->flush())) {
            throw workingDataFailure(reportFile->fileName(), reportFile.get());
        }
        if (m_reportSink)
            reportChanges(record ? record->changesPath() : reportFile->fileName(), *m_reportSink);
        guard.done();
        if (dryRun) {
            tables->rollback();
        } else {
            // The commit may write whole tables: it has a progress of its own, and the clock
            // goes on.
            m_observer.EnterPhase(RunPhase::Saving);
            m_observer.ShowProgress(QStringLiteral("Сохранение"), 0);
            QElapsedTimer shown;
            shown.start();
            tables->setWorkProgress([&](qint64 done, qint64 total) {
                if (shown.elapsed() < 100 || total <= 0)
                    return;
                shown.restart();
                m_observer.refreshClock();
                m_observer.ShowProgress(QStringLiteral("Сохранение"),
                                        std::floor(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
            });
            tables->commit();
            tables->setWorkProgress({});
            m_summary.committed = true;
        }
        m_observer.EnterPhase(RunPhase::Finished);
        m_observer.ShowProgress(QString(), -1);
    } catch (const StoreError& error) {
        // Rolled back now, so that the message can say what the rollback could not undo.
        guard.done();
        tables->rollback();
        const QString left = tables->journalsLeft();
        if (left.isEmpty())
            throw;
        throw StoreError(error.kind(), error.message() + QStringLiteral(". ") + left);
    }
    m_summary.warnings = tables->warnings();
    if (record) {
        if (const QString warning = record->confirm(); !warning.isEmpty())
            m_summary.warnings << warning;
        else
            m_recordPath = record->summaryPath();
    }
    m_summary.elapsedMsecs = m_elapsed.elapsed();
    return Outcome::Completed;
}

void Restoration::DeleteDoubles(RunTables& tables)
{
    m_observer.refreshClock();
    m_observer.EnterPhase(RunPhase::LoadingSchedule);
    m_observer.ShowProgress(QStringLiteral("Удаление дублей. Загрузка"), 0);
    const QString path = m_folder + ScheduleFile;
    const std::vector<ScheduleDate> dates = tables.scheduleDates();
    const std::size_t n = dates.size();
    m_summary.dates = static_cast<qint64>(n);

    // A date's statement selects the rows whose FDate is its whole day; rows of different days
    // never meet, so the days can be handled in any order. Such rows are read in one pass over the
    // table and grouped into runs of consecutive days that fit in memory. A group is handled as
    // soon as its last row is read and every group before it is done; the rows of a later group
    // read before its turn wait in memory as far as there is room, the others in a temporary file.
    const DayGroups dayGroups(dates, m_limits.rowsInMemory);
    const std::size_t groups = dayGroups.size();
    std::vector<qint64> unread(groups); // rows of each group not yet read
    for (std::size_t group = 0; group < groups; ++group)
        unread[group] = dayGroups.rows(group);
    qint64 rows = 0;
    for (const ScheduleDate& date : dates)
        rows += date.rows;
    std::optional<WaitingRows> waiting(std::in_place, groups, m_limits.rowsWaiting);
    std::vector<std::unique_ptr<Spill>> spills(groups);
    const auto spill = [&](std::size_t group, const ScheduleRow& row) {
        if (!spills[group])
            spills[group] = std::make_unique<Spill>();
        Spill& to = *spills[group];
        to.put(row);
        if (row.flags & ScheduleRow::HasExtra) {
            const auto extra = m_extras.find(row.id);
            to.put(extra->second.problem);
            to.put(extra->second.problemKind);
            to.put(extra->second.stored);
            m_extras.erase(extra);
        }
        to.done();
    };
    // The changes go by stretches of rows, so that each stretch is written in one pass over its
    // part of the table.
    m_changes.clear();
    const bool spillChanges = rows > m_limits.rowsPerChangeGroup;
    m_scheduleRows = rows;

    // The progress of the dates, in their order, as far as the groups done so far reach (all of
    // them without a last day).
    std::size_t shown = 0;
    const auto showDates = [&](std::optional<double> lastDay) {
        for (; shown < n; ++shown) {
            const double date = dates[shown].blank ? 0.0 : dates[shown].value;
            if (lastDay && !(dayOf(date) <= *lastDay))
                break;
            m_observer.refreshClock();
            if (shown == 0)
                m_observer.EnterPhase(RunPhase::RemovingDuplicates);
            m_observer.ShowProgress(QStringLiteral("Удаление дублей ") + DateText(date, m_settings),
                                    std::floor(static_cast<double>(shown) * 100.0 / static_cast<double>(n)));
            ++m_summary.datesDone;
        }
    };
    std::size_t current = 0; // the group whose rows are read into memory
    const auto finishGroups = [&] {
        while (current < groups && unread[current] <= 0) {
            std::sort(m_rows.begin(), m_rows.end(), scheduleOrder);
            for (std::size_t first = 0; first < m_rows.size();) {
                std::size_t end = first + 1;
                while (end < m_rows.size() && m_rows[end].date == m_rows[first].date)
                    ++end;
                removeDuplicates(first, end);
                first = end;
            }
            for (const ScheduleRow& row : m_rows)
                if (row.flags & ScheduleRow::HasExtra)
                    m_extras.erase(row.id);
            m_rows.clear();
            showDates(dayGroups.lastDay(current));
            ++current;
            if (current < groups) {
                waiting->take(current, m_rows);
                if (spills[current]) {
                    spills[current]->readAll([&](Spill& from) {
                        ScheduleRow& row = m_rows.emplace_back();
                        from.get(row);
                        if (row.flags & ScheduleRow::HasExtra) {
                            ScheduleRowExtra& extra = m_extras[row.id];
                            from.get(extra.problem);
                            from.get(extra.problemKind);
                            from.get(extra.stored);
                        }
                    });
                    spills[current].reset();
                }
            }
        }
    };

    m_rows.clear();
    qint64 largestGroup = 0;
    for (std::size_t group = 0; group < groups; ++group)
        largestGroup = std::max(largestGroup, dayGroups.rows(group));
    m_rows.reserve(static_cast<std::size_t>(largestGroup));
    m_extras.clear();
    m_names.clear();
    qint64 scanned = 0;
    finishGroups(); // groups without rows
    const bool blankTextIsEmpty = tables.scheduleTextBlankIsEmpty();
    tables.scanSchedule([&](RowId id, const AssignmentValues& stored, quint64 others) {
        if (spillChanges && scanned++ % m_limits.rowsPerChangeGroup == 0)
            m_changes.beginStretch(id);
        const Value& date = stored[Date];
        const double day = std::holds_alternative<double>(date)   ? std::get<double>(date)
                           : std::holds_alternative<qint64>(date) ? static_cast<double>(std::get<qint64>(date))
                                                                  : std::nan("");
        const std::size_t group = dayGroups.groupOf(day);
        if (group >= groups || group < current)
            return; // no date selects it, or the date list missed its day: the table changed under the run
        if (group == current) {
            m_rows.push_back(readRow(id, stored, others, path, blankTextIsEmpty));
        } else if (const ScheduleRow row = readRow(id, stored, others, path, blankTextIsEmpty);
                   (row.flags & ScheduleRow::HasExtra) || !waiting->add(group, row)) {
            // A row that carries more than its record waits on disk: such rows take no memory
            // beyond the budget of the waiting ones, however many a table has.
            spill(group, row);
        }
        if (--unread[group] == 0 && group == current)
            finishGroups();
    });
    // Every row is read: what is left is handled now.
    for (qint64& count : unread)
        count = 0;
    finishGroups();
    showDates(std::nullopt);
    // The memory of the rows goes back before the changes are written.
    waiting.reset();
    m_rows = {};
    m_extras.clear();
    writeChanges(tables);
}

void Restoration::writeChanges(RunTables& tables)
{
    m_observer.EnterPhase(RunPhase::WritingChanges);
    m_observer.ShowProgress(QStringLiteral("Запись изменений"), 0);
    tables.beginWriting();
    // Undo puts the dropped rows back whole, as they are when they go.
    struct RemovedRows
    {
        RunTables& tables;
        ~RemovedRows() { tables.setRemovedRowsVisitor({}); }
    } removedRows{tables};
    if (m_undoable) {
        m_log->counts(m_scheduleRows - m_appendedCount, m_scheduleRows - m_summary.duplicatesRemoved);
        tables.setRemovedRowsVisitor([this](RowId row, const RowValues& values) { m_log->droppedRow(row, values); });
    }
    m_changes.write(tables, [this](qint64 written, qint64 total) {
        m_observer.refreshClock();
        m_observer.ShowProgress(
            QStringLiteral("Запись изменений"),
            total == 0 ? 100.0 : std::floor(static_cast<double>(written) * 100.0 / static_cast<double>(total)));
    });
}

void Restoration::removeDuplicates(std::size_t first, std::size_t end)
{
    const std::size_t n = end - first;
    m_summary.rowsExamined += static_cast<qint64>(n);

    m_rule.apply(n, [&](std::size_t i) {
        const ScheduleRow& row = m_rows[first + i];
        return SlotAndName{row.time, m_names.kept(row.name)};
    });
    const std::vector<quint32>& kept = m_rule.kept();
    using Change = ChangeBatch::Change;
    const std::vector<quint32>& duplicateOf = m_rule.duplicateOf();
    for (std::size_t index = first, next = 0, dropped = 0; index < end; ++index) {
        if (next < kept.size() && first + kept[next] == index) {
            ++next;
            continue;
        }
        const ScheduleRow& row = m_rows[index];
        if (m_rows[first + duplicateOf[dropped++]].name != row.name)
            ++m_summary.duplicatesByCut;
        const bool numberBlank = row.flags & ScheduleRow::NumberBlank;
        m_changes.add({row.id, 0, Change::Kind::Remove});
        ++m_summary.duplicatesRemoved;
        if (m_log)
            m_log->dropped(row.id, recordOf(row, row.storedNumber),
                           numberBlank ? std::nullopt : std::optional<qint32>(row.storedNumber));
    }

    // The date's rows end as deleting them all and appending the kept ones would leave them; only
    // the rows that change are touched, and every other field of a kept row keeps its value.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const ScheduleRow& row = m_rows[first + kept[k]];
        const qint32 number = m_rule.numbers()[k];
        const ScheduleRowExtra* extra = extraOf(row);
        if (extra && !extra->problem.isEmpty())
            throw StoreError(extra->problemKind, extra->problem);
        if (row.normalise) {
            // Only the fields that change; a field already stored as it is written keeps its bytes.
            const quint8 fields = row.normalise | (number != row.storedNumber ? fieldBit(Number) : 0);
            const AdAssignment r = recordOf(row, number);
            m_changes.add({row.id, m_changes.rewriteIndex(), Change::Kind::Rewrite, fields}, &r);
        } else if (number != row.storedNumber) {
            m_changes.add({row.id, number, Change::Kind::Renumber});
        }
        if (number != row.storedNumber)
            ++m_summary.renumbered;
        // As the report counts them: a line per field written as the run writes it, the number apart.
        const bool cut = m_names.kept(row.name) != row.name;
        m_summary.namesCut += cut ? 1 : 0;
        m_summary.valuesNormalised +=
            std::popcount(static_cast<unsigned>(row.normalise & ~fieldBit(Number))) - (cut ? 1 : 0);
        // What the run does to the row, for its record and report; undo also needs the rows it added.
        if ((m_log && (row.normalise || number != row.storedNumber)) ||
            (m_undoable && m_firstAppended && row.id >= *m_firstAppended))
            recordKept(row, number);
    }
}

void Restoration::recordKept(const ScheduleRow& row, qint32 number)
{
    const AdAssignment r = recordOf(row, number);
    const bool renumbered = number != row.storedNumber || (row.normalise & fieldBit(Number));
    if (!renumbered && !row.normalise) {
        // A row the run appended and changes no further: undo only makes sure it is still so.
        if (m_log)
            m_log->leftAsAppended(row.id, r, row.others);
        return;
    }
    const ScheduleRowExtra* extra = extraOf(row);
    // The values before, of a row whose name alone is cut: as the row holds them, the name whole.
    const QByteArray stored = extra ? extra->stored
                              : row.normalise
                                  ? packValues({qint64{row.dayOfWeek}, qint64{row.storedNumber}, qint64{row.order},
                                                qint64{row.yearOrder}, m_names[row.name], row.date, row.time})
                                  : QByteArray();
    const std::optional<qint32> storedNumber =
        row.flags & ScheduleRow::NumberBlank ? std::nullopt : std::optional<qint32>(row.storedNumber);
    if (m_log)
        m_log->left(row.id, r, storedNumber, renumbered, row.normalise, stored, row.others);
}

} // namespace advrestore
