#pragma once

#include "RunTables.h"
#include "StoreError.h"

#include <QDir>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace advrestore {

/// What a store gives StoreRunTables: tables kept by the paths of their files, selections and
/// counts of rows, single-row changes, one transaction over every table, and what it leaves to
/// say. A store that also gives a row's fields as it stores them (appendStoredFields) has them
/// hashed as they are stored.
// Kept as written: clang-format 14 breaks compound requirements apart.
// clang-format off
template <typename Store>
concept RunStore = requires(Store& store, const Store& constStore, const QString& path, const SelectRequest& request,
                            const std::optional<GreaterThan>& where, const RowValues& values, RowId row) {
    { store.fields(path) } -> std::convertible_to<const Fields&>;
    { store.select(request) } -> std::convertible_to<std::unique_ptr<RowCursor>>;
    { store.count(request) } -> std::convertible_to<qint64>;
    { store.remove(path, where) } -> std::convertible_to<qint64>;
    store.insert(path, values);
    { store.insertAt(path, qint64{}, values) } -> std::convertible_to<std::optional<RowId>>;
    store.updateRow(path, row, values);
    store.removeRow(path, row);
    store.begin();
    store.commit();
    store.rollback();
    { constStore.warnings() } -> std::convertible_to<QStringList>;
    { constStore.journalsLeft() } -> std::convertible_to<QString>;
};
// clang-format on

/// The run's operations, and undo's, through a store's general operations.
template <RunStore Store> class StoreRunTables : public RunTables, public UndoTables
{
public:
    /// `textBlankIsEmpty`: the store keeps a blank text and the empty one alike.
    StoreRunTables(std::unique_ptr<Store> store, QString schedule, QString archive, bool textBlankIsEmpty)
        : m_store(std::move(store)), m_schedule(std::move(schedule)), m_archive(std::move(archive)),
          m_textBlankIsEmpty(textBlankIsEmpty)
    {
    }

    const Fields& scheduleFields() override { return m_store->fields(m_schedule); }
    const Fields& archiveFields() override { return m_store->fields(m_archive); }
    void begin() override { m_store->begin(); }
    void commit() override { m_store->commit(); }
    void rollback() noexcept override { m_store->rollback(); }
    QStringList warnings() const override { return m_store->warnings(); }
    QString journalsLeft() const override { return m_store->journalsLeft(); }
    bool scheduleTextBlankIsEmpty() override { return m_textBlankIsEmpty; }

    std::unique_ptr<RowCursor> restorableRows(double cutOff, const QStringList& fields = {}) override
    {
        return m_store->select(SelectRequest{m_archive, laterThan(cutOff), fields});
    }
    qint64 countRestorable(double cutOff) override
    {
        return m_store->count(SelectRequest{m_archive, laterThan(cutOff), {}});
    }
    RowId appendToSchedule(const RowValues& values) override { return m_store->insert(m_schedule, values); }
    qint64 removeRestored(double cutOff, const std::function<void(RowId, const RowValues&)>& removed = {}) override
    {
        if (removed)
            visitRestorable(cutOff, removed);
        return m_store->remove(m_archive, laterThan(cutOff));
    }

    void updateScheduleRow(RowId row, const RowValues& values) override { m_store->updateRow(m_schedule, row, values); }
    void removeScheduleRow(RowId row) override { m_store->removeRow(m_schedule, row); }
    std::optional<RowId> insertIntoSchedule(qint64 position, const RowValues& values) override
    {
        return m_store->insertAt(m_schedule, position, values);
    }
    std::optional<RowId> insertIntoArchive(qint64 position, const RowValues& values) override
    {
        return m_store->insertAt(m_archive, position, values);
    }

    std::vector<ScheduleDate> scheduleDates() override
    {
        const QString& name = assignmentFieldNames()[Date];
        const std::unique_ptr<RowCursor> cursor =
            m_store->select(SelectRequest{m_schedule, std::nullopt, QStringList{name}});
        DateCounter counter;
        while (cursor->next())
            counter.add(cursor->value(0), m_schedule);
        return counter.dates();
    }

    void scanSchedule(const ScheduleVisit& visit) override
    {
        // A store that gives a row's fields as it stores them hashes those bytes, as its own pass
        // over the table does; the others hash the values.
        // Kept as written: clang-format 14 takes the parameters' & for a binary operator.
        // clang-format off
        constexpr bool storedBytes = requires(Store & store, QByteArray & out)
        {
            store.appendStoredFields(QString(), RowId{}, std::vector<int>{}, out);
        };
        // clang-format on
        const auto& names = assignmentFieldNames();
        QStringList selected(names.begin(), names.end());
        const Fields& fields = scheduleFields();
        const std::vector<int> others = otherFields(fields);
        if (!storedBytes)
            for (const int field : others)
                selected << fields[static_cast<std::size_t>(field)].name;
        const std::unique_ptr<RowCursor> cursor = m_store->select(SelectRequest{m_schedule, std::nullopt, selected});
        AssignmentValues values;
        OtherFieldsHash hash;
        const int count = static_cast<int>(selected.size());
        while (cursor->next()) {
            for (int i = 0; i < AssignmentFieldCount; ++i)
                values[static_cast<std::size_t>(i)] = cursor->value(i);
            hash.clear();
            if constexpr (storedBytes)
                m_store->appendStoredFields(m_schedule, cursor->rowId(), others, hash.bytes());
            else
                for (int i = AssignmentFieldCount; i < count; ++i)
                    hash.add(cursor->value(i));
            visit(cursor->rowId(), values, hash.value());
        }
    }

    // A store that tells where a keyed table's rows go at the commit (ParadoxStore) lets a run on
    // such a table be taken back.
    // clang-format off
    static constexpr bool tellsPlaces = requires(Store & store, const QString& path, RowId row) {
        { store.keyed(path) } -> std::convertible_to<bool>;
        { store.placesAfterSave(path) } -> std::convertible_to<std::vector<qint64>>;
        { store.appendedRows(path) } -> std::convertible_to<std::vector<RowId>>;
        { store.rowValues(path, row) } -> std::convertible_to<RowValues>;
    };
    // clang-format on

    std::optional<RowIdsAfterCommit> rowIdsAfterCommit() override
    {
        if constexpr (tellsPlaces) {
            if (m_store->keyed(m_schedule))
                return RowIdsAfterCommit::ByKeyOrder;
        }
        return std::nullopt;
    }
    std::vector<qint64> schedulePlacesAfterCommit() override
    {
        if constexpr (tellsPlaces)
            return m_store->placesAfterSave(m_schedule);
        return {};
    }
    std::vector<RowId> appendedRows() override
    {
        if constexpr (tellsPlaces)
            return m_store->appendedRows(m_schedule);
        return {};
    }
    void setRemovedRowsVisitor(std::function<void(RowId, const RowValues&)> visit) override
    {
        m_removedRows = std::move(visit);
    }

    void apply(const ChangeBatch& batch) override
    {
        const Fields& fields = scheduleFields();
        std::array<int, AssignmentFieldCount> field{};
        for (int i = 0; i < AssignmentFieldCount; ++i) {
            const QString& name = assignmentFieldNames()[static_cast<std::size_t>(i)];
            const auto index = findField(fields, name);
            if (!index)
                throw fieldNotFoundError(name, m_schedule);
            field[static_cast<std::size_t>(i)] = *index;
        }
        RowValues values;
        for (const ChangeBatch::Change& change : batch.changes) {
            switch (change.kind) {
            case ChangeBatch::Change::Kind::Remove:
                if constexpr (tellsPlaces) {
                    if (m_removedRows)
                        m_removedRows(change.row, m_store->rowValues(m_schedule, change.row));
                }
                m_store->removeRow(m_schedule, change.row);
                break;
            case ChangeBatch::Change::Kind::Park:
                m_store->updateRow(m_schedule, change.row, {{field[Number], Value()}});
                break;
            case ChangeBatch::Change::Kind::Renumber:
                m_store->updateRow(m_schedule, change.row, {{field[Number], qint64{change.value}}});
                break;
            case ChangeBatch::Change::Kind::Rewrite: {
                const AssignmentValues rewrite = valuesOf(batch.rewrites[static_cast<std::size_t>(change.value)]);
                values.clear();
                for (int i = 0; i < AssignmentFieldCount; ++i)
                    if (change.fields & fieldBit(i))
                        values.push_back({field[static_cast<std::size_t>(i)], rewrite[static_cast<std::size_t>(i)]});
                m_store->updateRow(m_schedule, change.row, values);
                break;
            }
            }
        }
    }

protected:
    static GreaterThan laterThan(double cutOff) { return GreaterThan{QStringLiteral("FDate"), cutOff}; }

    std::unique_ptr<Store> m_store;
    QString m_schedule;
    QString m_archive;
    bool m_textBlankIsEmpty;
    std::function<void(RowId, const RowValues&)> m_removedRows;
};

} // namespace advrestore
