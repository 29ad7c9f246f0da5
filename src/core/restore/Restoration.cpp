#include "Restoration.h"

#include "store/StoreError.h"
#include "text/Statements.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>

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

    // A dry run reads: it neither waits for a writer nor finishes what one left.
    std::unique_ptr<TableStore> store = openTableStore(dryRun ? StoreAccess::ReadOnly : StoreAccess::ReadWrite);
    store->setStepHook(m_stepHook);
    Query query(*store, m_settings);
    Table table(*store);
    table.setTableName(DbFolder + ScheduleFile);
    table.open();
    // Both files take part in the one transaction, so both are opened before it begins.
    store->fields(DbFolder + ArchiveFile);
    Transaction transaction(*store);

    m_observer.ShowProgress(QStringLiteral("Перенос данных"), 0);
    transfer(query, table);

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

void Restoration::transfer(Query& query, Table& table)
{
    query.close();
    query.clearLines();
    query.addLines(Statements::restorableArchiveRows(DbFolder, m_clock, m_settings));
    query.open();

    // Every field both tables share is copied, the seven assignment fields normalised; the
    // schedule's own row identity is assigned by the schedule.
    std::array<int, AssignmentFields.size()> from{};
    std::array<int, AssignmentFields.size()> to{};
    std::vector<std::pair<int, int>> otherFields; // schedule field, archive field
    qint64 count = 0;
    qint64 counter = 0;
    while (!query.eof()) {
        if (counter == 0) {
            count = query.recordCount();
            const Fields& scheduleFields = table.fields();
            const Fields& archiveFields = query.fields();
            for (std::size_t i = 0; i < AssignmentFields.size(); ++i) {
                from[i] = query.fieldIndex(AssignmentFields[i]);
                const auto index = findField(scheduleFields, AssignmentFields[i]);
                if (!index)
                    throw StoreError(QStringLiteral("Field %1 not found in table %2")
                                         .arg(AssignmentFields[i], QDir::toNativeSeparators(table.tableName())));
                to[i] = *index;
            }
            for (std::size_t i = 0; i < scheduleFields.size(); ++i) {
                const FieldInfo& field = scheduleFields[i];
                if (field.rowIdentity || isAssignmentField(field.name))
                    continue;
                if (const auto index = findField(archiveFields, field.name))
                    otherFields.emplace_back(static_cast<int>(i), *index);
            }
        }
        if (counter % 100 == 0) {
            m_observer.ShowProgress(QStringLiteral("Перенос данных"), static_cast<double>(counter * 100 / count));
            m_observer.Timer1Timer();
        }
        ++counter;
        table.insert();
        for (std::size_t i = 0; i < AssignmentFields.size(); ++i) {
            if (isIntegerField(static_cast<int>(i)))
                table.setValue(to[i], qint64{query.asInteger(from[i])});
            else if (i == Name)
                table.setValue(to[i], leftChars(query.asText(from[i]), NameLength));
            else
                table.setValue(to[i], query.asDateTime(from[i]));
        }
        for (const auto& [toField, fromField] : otherFields)
            table.setValue(toField, query.value(fromField));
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
        rewriteDate(store, DbFolder + ScheduleFile, dates[i]);
        ++m_summary.datesDone;
    }
    m_observer.ShowProgress(QString(), -1);
}

void Restoration::rewriteDate(TableStore& store, const QString& path, double date)
{
    // The rows S4 yields for the date, reading only the seven fields. They come in the table's
    // physical order and are sorted here by slot and number, blanks first as the store orders them;
    // the sort is stable, so ties keep the physical order.
    SelectRequest request;
    request.path = path;
    request.where = Condition{QStringLiteral("FDate"), CompareOp::Equal, encodeDate(dateOf(date))};
    request.fields = QStringList(AssignmentFields.begin(), AssignmentFields.end());
    const std::unique_ptr<RowCursor> cursor = store.select(request);

    const Fields& tableFields = store.fields(path);
    std::array<int, AssignmentFields.size()> field{};
    for (std::size_t i = 0; i < AssignmentFields.size(); ++i)
        field[i] = *findField(tableFields, AssignmentFields[i]);

    m_rows.clear();
    std::array<Value, AssignmentFields.size()> stored;
    while (cursor->next()) {
        bool normalise = false;
        for (std::size_t i = 0; i < AssignmentFields.size(); ++i) {
            stored[i] = cursor->value(static_cast<int>(i));
            normalise = normalise || (isIntegerField(static_cast<int>(i)) ? !std::holds_alternative<qint64>(stored[i])
                                      : i == Name                         ? !std::holds_alternative<QString>(stored[i])
                                                                          : !std::holds_alternative<double>(stored[i]));
        }
        DateRow& row = m_rows.emplace_back();
        AdAssignment& r = row.record;
        r.FNumber = readInteger(stored[Number], AssignmentFields[Number], path);
        r.FOrder = readInteger(stored[Order], AssignmentFields[Order], path);
        r.FDayOfWeek = readInteger(stored[DayOfWeek], AssignmentFields[DayOfWeek], path);
        r.FYearOrder = readInteger(stored[YearOrder], AssignmentFields[YearOrder], path);
        r.FDate = readDateTime(stored[Date], AssignmentFields[Date], path);
        r.FTime = readDateTime(stored[Time], AssignmentFields[Time], path);
        const QString name = readText(stored[Name], AssignmentFields[Name], path);
        r.FName = leftChars(name, NameLength);
        row.id = cursor->rowId();
        row.storedNumber = r.FNumber;
        row.timeBlank = isBlank(stored[Time]);
        row.numberBlank = isBlank(stored[Number]);
        row.normalise = normalise || r.FName.size() != name.size();
    }
    const std::size_t n = m_rows.size();
    m_summary.rowsExamined += static_cast<qint64>(n);

    // S4's order: by slot and number, blanks first as the store orders them; the sort is stable,
    // so ties keep the physical order. Only the rows' indices move.
    m_order.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        m_order[i] = static_cast<quint32>(i);
    std::stable_sort(m_order.begin(), m_order.end(), [this](quint32 x, quint32 y) {
        const DateRow& a = m_rows[x];
        const DateRow& b = m_rows[y];
        if (a.timeBlank != b.timeBlank)
            return a.timeBlank;
        if (!a.timeBlank && a.record.FTime != b.record.FTime)
            return a.record.FTime < b.record.FTime;
        if (a.numberBlank != b.numberBlank)
            return a.numberBlank;
        return a.storedNumber < b.storedNumber;
    });

    // The first row of a slot with a given name is kept, later ones are duplicates: the same
    // answer as searching the kept list from its start, found through a hash of (slot, name).
    std::size_t capacity = 16;
    while (capacity < 2 * n)
        capacity *= 2;
    m_seen.assign(capacity, -1);
    m_kept.clear();
    m_dropped.clear();
    for (quint32 index : m_order) {
        const AdAssignment& r = m_rows[index].record;
        const double time = r.FTime == 0.0 ? 0.0 : r.FTime; // -0.0 equals 0.0 and must hash alike
        std::size_t probe = (qHash(r.FName) ^ (std::hash<double>{}(time)*0x9e3779b97f4a7c15ULL)) & (capacity - 1);
        bool duplicate = false;
        for (; m_seen[probe] >= 0; probe = (probe + 1) & (capacity - 1)) {
            const AdAssignment& other = m_rows[static_cast<std::size_t>(m_seen[probe])].record;
            if (other.FTime == r.FTime && other.FName == r.FName) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            m_dropped.push_back(m_rows[index].id);
        } else {
            m_seen[probe] = static_cast<qint32>(index);
            m_kept.push_back(index);
        }
    }

    if (!m_kept.empty()) {
        double slot = m_rows[m_kept.front()].record.FTime;
        qint32 counter = 1;
        for (quint32 index : m_kept) {
            AdAssignment& r = m_rows[index].record;
            if (r.FTime == slot) {
                r.FNumber = counter++;
            } else {
                slot = r.FTime;
                r.FNumber = 1;
                counter = 2;
            }
        }
    }

    // The date's rows end as deleting them all and appending the kept ones would leave them; only
    // the rows that change are touched, and every other field of a kept row keeps its value.
    // In physical order the writes walk the table's pages once.
    std::sort(m_dropped.begin(), m_dropped.end());
    std::sort(m_kept.begin(), m_kept.end(), [this](quint32 a, quint32 b) { return m_rows[a].id < m_rows[b].id; });
    for (RowId id : m_dropped)
        store.removeRow(path, id);
    m_summary.duplicatesRemoved += static_cast<qint64>(m_dropped.size());
    for (quint32 index : m_kept) {
        const DateRow& row = m_rows[index];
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
