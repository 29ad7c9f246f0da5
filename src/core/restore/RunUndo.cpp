#include "RunUndo.h"

#include "ChangeLog.h"
#include "DatabaseFolder.h"
#include "RunChanges.h"
#include "RunRecord.h"
#include "formats/Formats.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>

namespace advrestore {

namespace {

// A run's log as read back: the entries undo needs, each row as a few numbers, the values it puts
// back in a file of its own, so that a record of any size is undone in little memory.
struct RunLog
{
    RunTables::RowIdsAfterCommit rowIds = RunTables::RowIdsAfterCommit::Kept;
    // A row whole (archive, dropped): its identity and where its values lie in `values`.
    struct Whole
    {
        RowId row;
        qint64 at;
        qint64 length;
    };
    std::deque<Whole> archiveRows; // ascending
    std::deque<Whole> droppedRows; // ascending
    std::vector<RowId> appendedRows;
    struct Left
    {
        enum class Before : quint8 { None, Number, BlankNumber, Values };
        RowId row = 0;
        quint64 check = 0; // leftCheck() of what the run left
        // In one word: bits 0-1 what the row held before (Before); bit 2 whether the record keeps
        // the hash of the row's other fields; bit 3 whether its date, time, name or number changed
        // from a value it had. Then of Number the number (bits 32-63), of Values where they lie in
        // `values` (bits 4-39) and their bytes (bits 40-63). Most rows a run leaves are renumbered
        // and nothing else: they need no reading.
        quint64 packed = 0;

        static constexpr qint64 MostAt = (qint64{1} << 36) - 1;
        static constexpr qint64 MostLength = (qint64{1} << 24) - 1;

        Before before() const { return static_cast<Before>(packed & 3); }
        bool hasOthers() const { return packed & 4; }
        bool moved() const { return packed & 8; }
        qint32 number() const { return static_cast<qint32>(packed >> 32); }
        qint64 at() const { return static_cast<qint64>((packed >> 4) & MostAt); }
        qint64 length() const { return static_cast<qint64>(packed >> 40); }
        void set(Before before, bool hasOthers, bool moved, quint64 payload)
        {
            packed = static_cast<quint64>(before) | (hasOthers ? 4 : 0) | (moved ? 8 : 0) | payload;
        }
    };
    static_assert(sizeof(Left) == 24, "a run leaves about as many rows as the schedule has");
    // A run leaves about as many rows as the schedule has: in blocks, never copied whole to grow.
    std::deque<Left> leftRows;  // ascending
    qint64 rowsBefore = -1;     // in the schedule, before the run
    qint64 rowsAfter = -1;      // once it committed
    std::vector<qint64> places; // ByKeyOrder: each row's place once it committed
    std::unique_ptr<QTemporaryFile> values;
    mutable std::unique_ptr<QFile> reading; // of `values`, each entry in one read

    bool dropped(RowId row) const
    {
        return std::binary_search(droppedRows.begin(), droppedRows.end(), Whole{row, 0, 0},
                                  [](const Whole& a, const Whole& b) { return a.row < b.row; });
    }
    RowValues rowAt(qint64 at, qint64 length) const
    {
        RowValues row;
        for (const auto& [field, value] : valuesAt(at, length))
            row.push_back({field, value});
        return row;
    }
    std::vector<std::pair<int, Value>> valuesAt(qint64 at, qint64 length) const
    {
        if (!reading) {
            if (!values->flush())
                throw workingDataFailure(values->fileName(), values.get());
            reading = std::make_unique<QFile>(values->fileName());
            if (!reading->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw workingDataFailure(values->fileName(), reading.get());
        }
        QByteArray stored(length, Qt::Uninitialized);
        if (!reading->seek(at) || reading->read(stored.data(), length) != length)
            throw workingDataFailure(values->fileName(), reading.get());
        QDataStream in(stored);
        quint32 count = 0;
        in >> count;
        std::vector<std::pair<int, Value>> read;
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            qint32 field = 0;
            quint8 kind = 0;
            in >> field >> kind;
            Value value;
            switch (kind) {
            case 1: {
                qint64 integer = 0;
                in >> integer;
                value = integer;
                break;
            }
            case 2: {
                double real = 0;
                in >> real;
                value = real;
                break;
            }
            case 3: {
                QString text;
                in >> text;
                value = text;
                break;
            }
            case 4: {
                QByteArray bytes;
                in >> bytes;
                value = bytes;
                break;
            }
            default:
                break;
            }
            read.emplace_back(field, std::move(value));
        }
        if (in.status() != QDataStream::Ok)
            throw workingDataFailure(values->fileName(), values.get());
        return read;
    }
};

// What a row the run left must hold, as one number: assignmentHash() of its assignment and, where
// the record keeps it, the hash of its other fields, mixed.
quint64 leftCheck(quint64 assignment, std::optional<quint64> others)
{
    return others ? assignment ^ (std::rotl(*others, 29) * 0x9E3779B97F4A7C15ULL) : assignment;
}

// Keeps values at the end of the log's file of values; gives where they lie and their length.
template <typename Values> std::pair<qint64, qint64> keep(QTemporaryFile& file, const Values& values)
{
    const qint64 at = file.pos();
    QDataStream out(&file);
    out << static_cast<quint32>(values.size());
    for (const auto& entry : values) {
        const auto& [field, value] = entry;
        out << static_cast<qint32>(field) << static_cast<quint8>(value.index());
        if (const auto* integer = std::get_if<qint64>(&value))
            out << *integer;
        else if (const auto* real = std::get_if<double>(&value))
            out << *real;
        else if (const auto* text = std::get_if<QString>(&value))
            out << *text;
        else if (const auto* bytes = std::get_if<QByteArray>(&value))
            out << *bytes;
    }
    if (out.status() != QDataStream::Ok)
        throw workingDataFailure(file.fileName(), &file);
    return {at, file.pos() - at};
}

// Sorts by row in place, one entry for each (a record names a row once in each of its sections).
template <typename Entries> void byRow(Entries& entries)
{
    using Entry = typename Entries::value_type;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.row < b.row; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (i + 1 == entries.size() || entries[i + 1].row != entries[i].row)
            entries[kept++] = entries[i];
    entries.resize(kept);
    entries.shrink_to_fit();
}

// The progress of an undo, where there is someone to show it to: a text and a percent now and
// then, the clock kept current.
class UndoProgress
{
public:
    explicit UndoProgress(RunObserver* observer) : m_observer(observer) {}
    ~UndoProgress()
    {
        if (m_observer)
            m_observer->ShowProgress(QString(), -1);
    }
    UndoProgress(const UndoProgress&) = delete;
    UndoProgress& operator=(const UndoProgress&) = delete;

    void show(const QString& text, double percent)
    {
        if (!m_observer)
            return;
        m_observer->refreshClock();
        m_observer->ShowProgress(text, std::clamp(percent, 0.0, 100.0));
    }
    /// Every 16,384th step of `total`.
    void step(const QString& text, qint64 done, qint64 total)
    {
        if (m_observer && done % 16384 == 0)
            show(text, total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0);
    }

private:
    RunObserver* m_observer;
};

const QString ReadingRecord = QStringLiteral("Чтение журнала");
const QString CheckingSchedule = QStringLiteral("Проверка расписания");
const QString TakingBack = QStringLiteral("Отмена изменений");
const QString Saving = QStringLiteral("Сохранение");

RunLog readLog(const QString& path, UndoProgress& progress)
{
    progress.show(ReadingRecord, 0);
    ChangeLogReader reader(path);
    if (!reader.rowIds())
        throw unsupportedError(path, QCoreApplication::translate(
                                         "Store", "the run kept no record to undo it with (its tables were of a kind "
                                                  "whose rows it cannot find again)"));
    RunLog log;
    log.rowIds = *reader.rowIds();
    log.values =
        std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("advrestore-XXXXXX.undo")));
    if (!log.values->open())
        throw workingDataFailure(log.values->fileTemplate(), log.values.get());
    for (qint64 entries = 1; reader.next(); ++entries) {
        if (entries % 16384 == 0)
            progress.show(ReadingRecord, 100 * reader.progress());
        switch (reader.entry()) {
        case ChangeLogReader::Entry::Restored: {
            const auto [at, length] = keep(*log.values, reader.values());
            log.archiveRows.push_back({reader.row(), at, length});
            break;
        }
        case ChangeLogReader::Entry::DroppedRow: {
            const auto [at, length] = keep(*log.values, reader.values());
            log.droppedRows.push_back({reader.row(), at, length});
            break;
        }
        case ChangeLogReader::Entry::Appended:
            log.appendedRows.push_back(reader.row());
            break;
        case ChangeLogReader::Entry::Counts:
            std::tie(log.rowsBefore, log.rowsAfter) = reader.counts();
            break;
        case ChangeLogReader::Entry::Places:
            log.places = reader.places();
            break;
        case ChangeLogReader::Entry::Left:
        case ChangeLogReader::Entry::LeftAsAppended: {
            RunLog::Left left;
            left.row = reader.row();
            left.check = leftCheck(reader.leftHash(), reader.othersHash());
            const auto& before = reader.before();
            // A blank the run filled in reads as what it wrote: that row looks the same either way.
            const bool moved = std::any_of(before.begin(), before.end(), [](const std::pair<int, Value>& field) {
                return (field.first == Date || field.first == Time || field.first == Name || field.first == Number) &&
                       !isBlank(field.second);
            });
            const bool hasOthers = reader.othersHash().has_value();
            using Before = RunLog::Left::Before;
            const Value* number =
                before.size() == 1 && before.front().first == Number ? &before.front().second : nullptr;
            if (before.empty()) {
                left.set(Before::None, hasOthers, moved, 0);
            } else if (number && isBlank(*number)) {
                left.set(Before::BlankNumber, hasOthers, moved, 0);
            } else if (const auto* whole = number ? std::get_if<qint64>(number) : nullptr;
                       whole && *whole == static_cast<qint32>(*whole)) {
                left.set(Before::Number, hasOthers, moved, static_cast<quint64>(static_cast<quint32>(*whole)) << 32);
            } else {
                const auto [at, length] = keep(*log.values, before);
                if (at > RunLog::Left::MostAt || length > RunLog::Left::MostLength)
                    throw unsupportedError(
                        path, QCoreApplication::translate("Store", "a row of the run held values of more than 16 MB "
                                                                   "before it, which undo cannot put back"));
                left.set(Before::Values, hasOthers, moved,
                         static_cast<quint64>(at) << 4 | static_cast<quint64>(length) << 40);
            }
            log.leftRows.push_back(left);
            break;
        }
        default:
            break;
        }
    }
    byRow(log.archiveRows);
    byRow(log.droppedRows);
    byRow(log.leftRows);
    return log;
}

// Where a run's rows stand once it committed: by their rowid, or by their place once the dropped
// rows left theirs; and which of the rows it added are still its own.
struct RowsAfter
{
    explicit RowsAfter(const RunLog& log) : m_log(log)
    {
        for (const RunLog::Whole& entry : log.droppedRows)
            m_dropped.push_back(entry.row);
        for (const RowId row : log.appendedRows)
            if (!log.dropped(row))
                added.push_back(row); // a row it added and dropped again is not there
    }
    RowId now(RowId row) const
    {
        if (m_log.rowIds == RunTables::RowIdsAfterCommit::Kept)
            return row;
        if (m_log.rowIds == RunTables::RowIdsAfterCommit::ByKeyOrder)
            return row >= 0 && row < static_cast<RowId>(m_log.places.size())
                       ? m_log.places[static_cast<std::size_t>(row)]
                       : -1;
        return row - static_cast<RowId>(std::lower_bound(m_dropped.begin(), m_dropped.end(), row) - m_dropped.begin());
    }
    std::vector<RowId> added;

private:
    const RunLog& m_log;
    std::vector<RowId> m_dropped;
};

// How much of what a run left the schedule holds now.
struct Found
{
    qint64 left = 0;       // rows the run left, of log.leftRows
    qint64 leftSame = 0;   // of them, holding what it left there
    qint64 movedSame = 0;  // of them, ones whose date, time, name or number the run changed
    qint64 added = 0;      // rows it added and kept
    qint64 addedThere = 0; // of them, still there
    qint64 rows = 0;       // in the schedule
    QString firstChange;   // a row that holds something else, in words
};

Found findWhatTheRunLeft(UndoTables& tables, const QString& schedule, const RunLog& log, const RowsAfter& after,
                         const QString& run, UndoProgress& progress)
{
    progress.show(CheckingSchedule, 0);
    const auto& names = assignmentFieldNames();
    Found found;
    // What each row should hold, in the order of where it stands now (which keeps the order of the
    // rows during the run, but where a key orders them); a row found is marked.
    const auto nowOf = [&](quint32 left) { return after.now(log.leftRows[left].row); };
    std::vector<quint32> expected(log.leftRows.size());
    std::iota(expected.begin(), expected.end(), quint32{0});
    if (log.rowIds == RunTables::RowIdsAfterCommit::ByKeyOrder)
        std::sort(expected.begin(), expected.end(), [&](quint32 a, quint32 b) { return nowOf(a) < nowOf(b); });
    std::vector<bool> seen(expected.size());
    std::vector<RowId> added;
    for (const RowId row : after.added)
        added.push_back(after.now(row));
    std::sort(added.begin(), added.end());
    added.erase(std::unique(added.begin(), added.end()), added.end());
    std::vector<bool> addedSeen(added.size());
    found.left = static_cast<qint64>(expected.size());
    found.added = static_cast<qint64>(added.size());

    // The scan gives the rows in ascending order: each list is followed along with it, and looked
    // up afresh only should a row come before the one it gave last.
    std::size_t nextAdded = 0;
    std::size_t nextExpected = 0;
    RowId nextExpectedRow = expected.empty() ? -1 : nowOf(expected.front());
    RowId lastRow = std::numeric_limits<RowId>::min();
    tables.scanSchedule([&](RowId row, const AssignmentValues& values, quint64 others) {
        ++found.rows;
        progress.step(CheckingSchedule, found.rows, log.rowsAfter);
        if (row < lastRow) {
            nextAdded = static_cast<std::size_t>(std::lower_bound(added.begin(), added.end(), row) - added.begin());
            nextExpected = static_cast<std::size_t>(
                std::lower_bound(expected.begin(), expected.end(), row,
                                 [&](quint32 left, RowId wanted) { return nowOf(left) < wanted; }) -
                expected.begin());
            if (nextExpected < expected.size())
                nextExpectedRow = nowOf(expected[nextExpected]);
        }
        lastRow = row;
        while (nextAdded < added.size() && added[nextAdded] < row)
            ++nextAdded;
        if (nextAdded < added.size() && added[nextAdded] == row && !addedSeen[nextAdded]) {
            addedSeen[nextAdded] = true;
            ++found.addedThere;
        }
        while (nextExpected < expected.size() && nextExpectedRow < row)
            if (++nextExpected < expected.size())
                nextExpectedRow = nowOf(expected[nextExpected]);
        if (nextExpected == expected.size() || nextExpectedRow != row || seen[nextExpected])
            return;
        seen[nextExpected] = true;
        const RunLog::Left& left = log.leftRows[expected[nextExpected]];
        // Read as the run reads them: a blank is the empty text, 0 or the date-time 0.
        // Any other field another program changed since counts alike: undo would write the row
        // back over it.
        bool same = false;
        try {
            same = leftCheck(assignmentHash(readDateTime(values[Date], names[Date], schedule),
                                            readDateTime(values[Time], names[Time], schedule),
                                            readText(values[Name], names[Name], schedule),
                                            readInteger(values[Number], names[Number], schedule)),
                             left.hasOthers() ? std::optional<quint64>(others) : std::nullopt) == left.check;
        } catch (const StoreError&) {
        }
        if (same) {
            ++found.leftSame;
            if (left.moved())
                ++found.movedSame;
        } else if (found.firstChange.isEmpty()) {
            found.firstChange =
                QCoreApplication::translate("Store", "%1: the row %2 (now %3 %4, %5, number %6) was changed after "
                                                     "the run of %7, and undo would overwrite that change; nothing "
                                                     "was changed")
                    .arg(QDir::toNativeSeparators(schedule))
                    .arg(row)
                    .arg(recordDateTimeText(values[Date], false), recordDateTimeText(values[Time], true),
                         describe(values[Name]), describe(values[Number]), run);
        }
    });
    const auto missing = std::find(seen.begin(), seen.end(), false);
    if (found.firstChange.isEmpty() && missing != seen.end())
        found.firstChange = QCoreApplication::translate(
                                "Store", "%1: the row %2 that the run of %3 left is gone or moved; undo would not find "
                                         "the rows it must change, so nothing was changed")
                                .arg(QDir::toNativeSeparators(schedule))
                                .arg(nowOf(expected[static_cast<std::size_t>(missing - seen.begin())]))
                                .arg(run);
    if (found.firstChange.isEmpty() && found.addedThere < found.added) {
        const auto gone = std::find(addedSeen.begin(), addedSeen.end(), false);
        found.firstChange =
            QCoreApplication::translate("Store", "%1: the row %2 that the run of %3 added is gone; nothing was changed")
                .arg(QDir::toNativeSeparators(schedule))
                .arg(added[static_cast<std::size_t>(gone - addedSeen.begin())])
                .arg(run);
    }
    return found;
}

} // namespace

std::optional<UndoSummary> undoLastRun(const QString& folderText, RunObserver* observer)
{
    UndoProgress progress(observer);
    const QString folder = QDir(folderText).absolutePath() + u'/';
    const QString schedule = folder + ScheduleFile;
    const QString archive = folder + ArchiveFile;

    const std::unique_ptr<UndoTables> tables = openTablesToUndo(schedule, archive);
    const Fields& scheduleFields = tables->scheduleFields();
    tables->archiveFields();
    const auto& names = assignmentFieldNames();
    std::array<int, AssignmentFieldCount> at{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto field = findField(scheduleFields, names[i]);
        if (!field)
            throw fieldNotFoundError(names[i], schedule);
        at[i] = *field;
    }
    RollbackGuard guard(*tables);
    tables->begin();

    // The newest run not undone. One that was stopped between its commit and the naming of its
    // record committed if the tables hold all it left, and did not if they hold none of the rows
    // it added nor any row with the date, time, name or number it gave it; its record is completed
    // or dropped accordingly.
    std::optional<RunRecord::Entry> last;
    std::optional<RunLog> log;
    std::optional<Found> found; // of a run stopped at its commit, already looked for
    for (RunRecord::Entry run : RunRecord::history(folder)) {
        if (run.undone)
            continue;
        std::optional<RunLog> read;
        try {
            read = readLog(run.changes, progress);
        } catch (const StoreError& error) {
            if (run.interrupted && error.kind() == StoreError::Kind::Unsupported)
                throw StoreError(StoreError::Kind::Damaged,
                                 QCoreApplication::translate(
                                     "Store", "The newest run on %1, %2, ended at its commit and kept no record to "
                                              "undo it with; whether its changes reached the tables is not known")
                                     .arg(QDir::toNativeSeparators(folder), run.name));
            throw;
        }
        RunLog& candidate = *read;
        if (run.undoing) {
            // An undo of this run was stopped between its commit and the renaming of its record:
            // the tables tell whether it committed.
            const Found there =
                findWhatTheRunLeft(*tables, schedule, candidate, RowsAfter(candidate), run.name, progress);
            const bool byPlace = candidate.rowIds != RunTables::RowIdsAfterCommit::Kept;
            const bool tells = there.left + there.added > 0;
            const bool allThere = there.leftSame == there.left && there.addedThere == there.added;
            const bool noneThere = there.movedSame == 0 && (byPlace || there.addedThere == 0) && !allThere;
            if (tells ? allThere : there.rows == candidate.rowsAfter) {
                run = RunRecord::unmarkUndoing(run);
                found = there;
            } else if (tells ? noneThere : there.rows == candidate.rowsBefore) {
                if (const QString warning = RunRecord::markUndone(run); !warning.isEmpty())
                    throw cannotWriteError(run.summary, warning);
                continue;
            } else {
                throw StoreError(StoreError::Kind::Damaged,
                                 QCoreApplication::translate(
                                     "Store", "An undo of the run of %1 on %2 ended at its commit, and the tables "
                                              "hold only part of what the run left: %3")
                                     .arg(run.name, QDir::toNativeSeparators(folder), there.firstChange));
            }
        }
        if (run.interrupted) {
            const Found there =
                findWhatTheRunLeft(*tables, schedule, candidate, RowsAfter(candidate), run.name, progress);
            // Where a run adds as many rows as it drops, the number of rows tells nothing.
            const bool countTells = candidate.rowsBefore != candidate.rowsAfter;
            const bool byPlace = candidate.rowIds != RunTables::RowIdsAfterCommit::Kept;
            if (there.leftSame == there.left && there.addedThere == there.added &&
                (!countTells || there.rows == candidate.rowsAfter)) {
                run = RunRecord::completePending(run);
                found = there;
            } else if (there.movedSame == 0 && (byPlace || there.addedThere == 0) &&
                       (countTells ? there.rows == candidate.rowsBefore : there.leftSame < there.left)) {
                RunRecord::dropPending(run);
                continue;
            } else {
                throw StoreError(StoreError::Kind::Damaged,
                                 QCoreApplication::translate(
                                     "Store", "The newest run on %1, %2, ended at its commit, and the tables hold only "
                                              "part of what it left: %3")
                                     .arg(QDir::toNativeSeparators(folder), run.name, there.firstChange));
            }
        }
        last = run;
        log = std::move(candidate);
        break;
    }
    if (!last)
        return std::nullopt; // nothing to do: not a failure

    // Every row the run left must still hold what it left there.
    const RowsAfter after(*log);
    if (!found)
        found = findWhatTheRunLeft(*tables, schedule, *log, after, last->name, progress);
    if (!found->firstChange.isEmpty())
        throw StoreError(StoreError::Kind::InvalidValue, found->firstChange);

    UndoSummary summary;
    summary.run = last->name;
    const qint64 steps = static_cast<qint64>(log->leftRows.size() + after.added.size() + log->droppedRows.size() +
                                             log->archiveRows.size());
    qint64 step = 0;
    progress.show(TakingBack, 0);
    for (const RunLog::Left& left : log->leftRows) {
        progress.step(TakingBack, ++step, steps);
        RowValues values;
        switch (left.before()) {
        case RunLog::Left::Before::None:
            continue;
        case RunLog::Left::Before::Number:
            values.push_back({at[Number], qint64{left.number()}});
            break;
        case RunLog::Left::Before::BlankNumber:
            values.push_back({at[Number], Value()});
            break;
        case RunLog::Left::Before::Values:
            for (const auto& [field, value] : log->valuesAt(left.at(), left.length()))
                values.push_back({at[static_cast<std::size_t>(field)], value});
            break;
        }
        tables->updateScheduleRow(after.now(left.row), values);
        ++summary.changedRows;
    }
    for (const RowId row : after.added) {
        progress.step(TakingBack, ++step, steps);
        tables->removeScheduleRow(after.now(row));
        ++summary.appendedRows;
    }
    // In the order of their places, each dropped row goes back where it was.
    // A row goes back under its own identity; where a row another program added since holds it,
    // under a new one, and the summary says so. A unique key of the table that another row holds
    // now stops the undo, naming both rows.
    const auto putBack = [&](const QString& table, RowId row, const std::function<std::optional<RowId>()>& insert) {
        std::optional<RowId> now;
        try {
            now = insert();
        } catch (const StoreError& error) {
            if (error.kind() != StoreError::Kind::KeyViolation)
                throw;
            QString why = error.message();
            if (const QString prefix = QDir::toNativeSeparators(table) + QStringLiteral(": "); why.startsWith(prefix))
                why = why.mid(prefix.size());
            throw StoreError(StoreError::Kind::KeyViolation,
                             QCoreApplication::translate(
                                 "Store", "%1: the row %2 that the run of %3 removed cannot go back: %4, which "
                                          "another program wrote since; nothing was changed")
                                 .arg(QDir::toNativeSeparators(table))
                                 .arg(row)
                                 .arg(last->name, why));
        }
        if (now)
            summary.newIdentities << QCoreApplication::translate(
                                         "Store", "%1: the row %2 is back as the row %3 (another program's row "
                                                  "holds %2 now)")
                                         .arg(QDir::toNativeSeparators(table))
                                         .arg(row)
                                         .arg(*now);
    };
    for (const RunLog::Whole& dropped : log->droppedRows) {
        progress.step(TakingBack, ++step, steps);
        if (std::binary_search(log->appendedRows.begin(), log->appendedRows.end(), dropped.row))
            continue; // a row the run added and dropped again
        const RowValues values = log->rowAt(dropped.at, dropped.length);
        putBack(schedule, dropped.row, [&] { return tables->insertIntoSchedule(dropped.row, values); });
        ++summary.droppedRows;
    }
    for (const RunLog::Whole& restored : log->archiveRows) {
        progress.step(TakingBack, ++step, steps);
        const RowValues values = log->rowAt(restored.at, restored.length);
        putBack(archive, restored.row, [&] { return tables->insertIntoArchive(restored.row, values); });
        ++summary.archiveRows;
    }
    // The record says that an undo is under way before the commit, so that the next undo tells an
    // undo stopped after its commit from one that never committed.
    const RunRecord::Entry undoing = RunRecord::markUndoing(*last);
    progress.show(Saving, 0);
    try {
        tables->commit();
    } catch (...) {
        try {
            RunRecord::unmarkUndoing(undoing);
        } catch (const StoreError&) {
            // The next undo finds out from the tables.
        }
        throw;
    }
    guard.done();
    // Committed: the undo stands whatever fails from here on.
    if (const QString warning = RunRecord::markUndone(undoing); !warning.isEmpty())
        summary.warnings << warning;
    return summary;
}

} // namespace advrestore
