#include "Restoration.h"

#include "store/StoreError.h"
#include "text/Statements.h"
#include "text/TextRules.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

namespace advrestore {

namespace {

const std::array<QString, 7> AssignmentFields = {
    QStringLiteral("FDayOfWeek"), QStringLiteral("FNumber"), QStringLiteral("FOrder"), QStringLiteral("FYearOrder"),
    QStringLiteral("FName"),      QStringLiteral("FDate"),   QStringLiteral("FTime")};

enum AssignmentField { DayOfWeek, Number, Order, YearOrder, Name, Date, Time };

bool isAssignmentField(const QString& name)
{
    return std::any_of(AssignmentFields.begin(), AssignmentFields.end(),
                       [&](const QString& field) { return field.compare(name, Qt::CaseInsensitive) == 0; });
}

bool isIntegerField(int field)
{
    return field <= YearOrder;
}

// The duplicate key of a row within its date: time slot and name.
struct SlotName
{
    double time;
    QString name;
    bool operator==(const SlotName& other) const { return time == other.time && name == other.name; }
};

struct SlotNameHash
{
    std::size_t operator()(const SlotName& key) const noexcept
    {
        const double time = key.time == 0.0 ? 0.0 : key.time; // -0.0 equals 0.0 and must hash alike
        return qHash(key.name) ^ (std::hash<double>{}(time) * 0x9e3779b97f4a7c15ULL);
    }
};

struct DateRow
{
    AdAssignment record;
    RowId id = 0;
    qint32 storedNumber = 0;
    // A blank or over-long value among the seven fields comes back normalised.
    bool normalise = false;
};

} // namespace

Restoration::Restoration(const Clock& clock, RegionalSettings settings, RunObserver& observer)
    : m_clock(clock), m_settings(std::move(settings)), m_observer(observer)
{
}

QString Restoration::folderMissingMessage()
{
    return QStringLiteral("Путь ") + DbFolder + QStringLiteral(" не найден!");
}

QString Restoration::completedMessage()
{
    return QStringLiteral("Перенос выполнен");
}

Restoration::Outcome Restoration::run(const QString& folderText, bool dryRun)
{
    m_summary = RunSummary{};
    m_elapsed.start();
    DbFolder = WithTrailingBackslash(folderText);
    if (DbFolder.isEmpty() || !QFileInfo(DbFolder).isDir())
        return Outcome::FolderMissing;

    std::unique_ptr<TableStore> store = openTableStore();
    store->setStepHook(m_stepHook);
    Query query(*store, m_settings);
    Table table(*store);
    table.setTableName(DbFolder + ScheduleFile);
    table.open();
    // Both files take part in the one transaction, so both are opened before it begins.
    store->fields(DbFolder + ArchiveFile);
    Transaction transaction(*store);

    m_observer.ShowProgress(QStringLiteral("Перенос данных"), 0);
    transfer(*store, query, table);

    m_observer.ShowProgress(QStringLiteral("Удаление истории"), 0);
    query.addLines(Statements::deleteRestoredArchiveRows(DbFolder, m_clock, m_settings));
    m_summary.historyDeleted = query.execute();
    query.clearLines();

    DeleteDoubles(*store, query);

    if (dryRun) {
        transaction.rollback();
    } else {
        transaction.commit();
        m_summary.committed = true;
    }
    m_summary.elapsedMsecs = m_elapsed.elapsed();
    return Outcome::Completed;
}

void Restoration::transfer(TableStore& store, Query& query, Table& table)
{
    Q_UNUSED(store);
    query.close();
    query.clearLines();
    query.addLines(Statements::restorableArchiveRows(DbFolder, m_clock, m_settings));
    query.open();

    // Every field both tables share is copied, the seven assignment fields normalised; the
    // schedule's own row identity is assigned by the schedule.
    std::array<int, AssignmentFields.size()> archiveField{};
    std::vector<std::pair<int, int>> otherFields; // schedule field, archive field
    qint64 count = 0;
    qint64 counter = 0;
    while (!query.eof()) {
        if (counter == 0) {
            count = query.recordCount();
            const Fields& scheduleFields = table.fields();
            const Fields& archiveFields = query.fields();
            for (std::size_t i = 0; i < AssignmentFields.size(); ++i)
                archiveField[i] = query.fieldIndex(AssignmentFields[i]);
            for (std::size_t i = 0; i < scheduleFields.size(); ++i) {
                const FieldInfo& field = scheduleFields[i];
                if (field.rowIdentity || isAssignmentField(field.name))
                    continue;
                if (const auto from = findField(archiveFields, field.name))
                    otherFields.emplace_back(static_cast<int>(i), *from);
            }
        }
        if (counter % 100 == 0) {
            m_observer.ShowProgress(QStringLiteral("Перенос данных"), static_cast<double>(counter * 100 / count));
            m_observer.Timer1Timer();
        }
        ++counter;
        table.insert();
        for (std::size_t i = 0; i < AssignmentFields.size(); ++i) {
            const int from = archiveField[i];
            if (isIntegerField(static_cast<int>(i)))
                table.setInteger(AssignmentFields[i], query.asInteger(from));
            else if (i == Name)
                table.setText(AssignmentFields[i], leftChars(query.asText(from), NameLength));
            else
                table.setDateTime(AssignmentFields[i], query.asDateTime(from));
        }
        for (const auto& [to, from] : otherFields)
            table.setValue(to, query.value(from));
        table.post();
        ++m_summary.restored;
        query.next();
    }
    query.close();
    query.clearLines();
    table.close();
}

void Restoration::DeleteDoubles(TableStore& store, Query& query)
{
    m_observer.Timer1Timer();
    m_observer.ShowProgress(QStringLiteral("Удаление дублей. Загрузка"), 0);
    query.close();
    query.clearLines();
    query.addLines(Statements::scheduleDates(DbFolder));
    query.open();
    std::vector<double> dates;
    dates.reserve(static_cast<std::size_t>(query.recordCount()));
    for (; !query.eof(); query.next())
        dates.push_back(query.asDateTime(0));
    query.close();
    query.clearLines();

    const std::size_t n = dates.size();
    m_summary.dates = static_cast<qint64>(n);
    for (std::size_t i = 0; i < n; ++i) {
        m_observer.Timer1Timer();
        m_observer.ShowProgress(QStringLiteral("Удаление дублей ") + DateText(dates[i], m_settings),
                                std::floor(static_cast<double>(i) * 100.0 / static_cast<double>(n)));
        rewriteDate(store, query, dates[i]);
        ++m_summary.datesDone;
    }
    m_observer.ShowProgress(QString(), -1);
}

void Restoration::rewriteDate(TableStore& store, Query& query, double date)
{
    query.addLines(Statements::scheduleRowsOfDate(DbFolder, date, m_settings));
    query.open();
    const QString path = query.tablePath();

    std::array<int, AssignmentFields.size()> field{};
    for (std::size_t i = 0; i < AssignmentFields.size(); ++i)
        field[i] = query.fieldIndex(AssignmentFields[i]);

    std::vector<DateRow> kept;
    std::vector<RowId> dropped;
    std::unordered_set<SlotName, SlotNameHash> seen;
    for (; !query.eof(); query.next()) {
        DateRow row;
        AdAssignment& r = row.record;
        r.FNumber = query.asInteger(field[Number]);
        r.FOrder = query.asInteger(field[Order]);
        r.FDayOfWeek = query.asInteger(field[DayOfWeek]);
        r.FYearOrder = query.asInteger(field[YearOrder]);
        r.FDate = query.asDateTime(field[Date]);
        r.FTime = query.asDateTime(field[Time]);
        const QString name = query.asText(field[Name]);
        r.FName = leftChars(name, NameLength);
        row.id = query.rowId();
        row.storedNumber = r.FNumber;
        for (std::size_t i = 0; i < AssignmentFields.size() && !row.normalise; ++i) {
            const Value stored = query.value(field[i]);
            row.normalise = isIntegerField(static_cast<int>(i)) ? !std::holds_alternative<qint64>(stored)
                            : i == Name                        ? !std::holds_alternative<QString>(stored)
                                                               : !std::holds_alternative<double>(stored);
        }
        row.normalise = row.normalise || r.FName.size() != name.size();
        ++m_summary.rowsExamined;
        // The first row of a slot with a given name is kept; later ones are duplicates.
        if (seen.insert(SlotName{r.FTime, r.FName}).second)
            kept.push_back(std::move(row));
        else
            dropped.push_back(row.id);
    }
    query.close();
    query.clearLines();

    if (!kept.empty()) {
        double slot = kept.front().record.FTime;
        qint32 counter = 1;
        for (DateRow& row : kept) {
            if (row.record.FTime == slot) {
                row.record.FNumber = counter++;
            } else {
                slot = row.record.FTime;
                row.record.FNumber = 1;
                counter = 2;
            }
        }
    }

    // The date's rows end as deleting them all and appending the kept ones would leave them; only
    // the rows that change are touched, and every other field of a kept row keeps its value.
    for (RowId id : dropped)
        store.removeRow(path, id);
    m_summary.duplicatesRemoved += static_cast<qint64>(dropped.size());
    for (const DateRow& row : kept) {
        const AdAssignment& r = row.record;
        if (row.normalise) {
            store.updateRow(path, row.id,
                            {{field[DayOfWeek], qint64{r.FDayOfWeek}},
                             {field[Number], qint64{r.FNumber}},
                             {field[Order], qint64{r.FOrder}},
                             {field[YearOrder], qint64{r.FYearOrder}},
                             {field[Name], r.FName},
                             {field[Date], r.FDate},
                             {field[Time], r.FTime}});
        } else if (r.FNumber != row.storedNumber) {
            store.updateRow(path, row.id, {{field[Number], qint64{r.FNumber}}});
        }
        if (r.FNumber != row.storedNumber)
            ++m_summary.renumbered;
    }
}

} // namespace advrestore
