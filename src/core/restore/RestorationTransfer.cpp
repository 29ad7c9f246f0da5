// The restoration run's first step: the archive rows dated after the cut-off go back into the
// schedule, reported as they go.
#include "Restoration.h"

#include "ChangeLog.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <algorithm>
#include <cmath>

namespace advrestore {

void Restoration::startReportingRestored(const Fields& fields)
{
    const auto& names = assignmentFieldNames();
    for (std::size_t i = 0; i < m_restoredFields.size(); ++i)
        m_restoredFields[i] = findField(fields, names[std::array{Date, Time, Name, Number}[i]]).value_or(-1);
    if (m_log)
        m_log->archiveFields(m_restoredFields);
}

void Restoration::reportRestored(RowId row, const RowValues& values, std::optional<RowId> became)
{
    if (m_log)
        m_log->restored(row, values, became);
}

void Restoration::transfer(RunTables& tables)
{
    const double cutOff = cutOffDate(m_clock);
    // The record and the report take each row whole: as it is copied one by one, or else as the
    // archive lets it go.
    const bool reporting = m_log != nullptr;
    if (reporting)
        startReportingRestored(tables.archiveFields());
    const qint64 copied = tables.copyRestorable(cutOff, NameLength, [this](qint64 done, double fraction) {
        m_summary.restored = done;
        m_observer.ShowProgress(QStringLiteral("Перенос данных"), std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
        m_observer.refreshClock();
    });
    if (copied >= 0) {
        m_summary.restored = copied;
        m_reportOnRemoval = reporting;
        return;
    }
    m_reportOnRemoval = false;
    const std::unique_ptr<RowCursor> rows = tables.restorableRows(cutOff);
    const QString schedulePath = m_folder + ScheduleFile;
    const QString archivePath = m_folder + ArchiveFile;
    const auto& names = assignmentFieldNames();

    // Every field both tables share is copied, the seven assignment fields normalised; the
    // schedule's own row identity is assigned by the schedule.
    std::array<int, AssignmentFieldCount> from{};
    std::array<int, AssignmentFieldCount> to{};
    std::vector<std::pair<int, int>> otherFields; // schedule field, archive field
    RowValues values;
    RowValues read; // the archive row whole
    qint64 count = 0;
    qint64 counter = 0;
    while (rows->next()) {
        if (counter == 0) {
            count = tables.countRestorable(cutOff);
            const Fields& scheduleFields = tables.scheduleFields();
            const Fields& archiveFields = rows->fields();
            for (std::size_t i = 0; i < names.size(); ++i) {
                const auto source = findField(archiveFields, names[i]);
                if (!source)
                    throw fieldNotFoundError(names[i], archivePath);
                from[i] = *source;
                const auto target = findField(scheduleFields, names[i]);
                if (!target)
                    throw fieldNotFoundError(names[i], schedulePath);
                to[i] = *target;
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
            m_observer.refreshClock();
        }
        // For the record and the report each field is read once, the row whole.
        if (reporting) {
            read.clear();
            for (std::size_t i = 0; i < rows->fields().size(); ++i)
                read.push_back({static_cast<int>(i), rows->value(static_cast<int>(i))});
        }
        const auto valueOf = [&](int field) {
            return reporting ? read[static_cast<std::size_t>(field)].value : rows->value(field);
        };
        ++counter;
        values.clear();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Value value = valueOf(from[i]);
            if (isIntegerField(static_cast<int>(i)))
                values.push_back({to[i], qint64{readInteger(value, names[i], archivePath)}});
            else if (i == Name)
                values.push_back({to[i], leftChars(readText(value, names[i], archivePath), NameLength)});
            else
                values.push_back({to[i], readDateTime(value, names[i], archivePath)});
        }
        for (const auto& [toField, fromField] : otherFields)
            values.push_back({toField, valueOf(fromField)});
        const RowId became = tables.appendToSchedule(values);
        if (reporting)
            reportRestored(rows->rowId(), read, became);
        ++m_summary.restored;
    }
}

} // namespace advrestore
