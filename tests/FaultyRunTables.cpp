#include "FaultyRunTables.h"

#include "store/StoreHooks.h"

namespace advrestore::test {

namespace {

// Forwards every operation to the tables it wraps, after telling the step.
class FaultyRunTables : public RunTables
{
public:
    FaultyRunTables(std::unique_ptr<RunTables> tables, std::function<void(const char*)> step)
        : m_tables(std::move(tables)), m_step(std::move(step))
    {
    }

    const Fields& scheduleFields() override
    {
        if (!m_scheduleOpen)
            m_step("open");
        m_scheduleOpen = true;
        return m_tables->scheduleFields();
    }
    const Fields& archiveFields() override
    {
        if (!m_archiveOpen)
            m_step("open");
        m_archiveOpen = true;
        return m_tables->archiveFields();
    }
    void begin() override
    {
        m_step("begin");
        m_tables->begin();
    }
    void commit() override
    {
        m_step("commit");
        m_tables->commit();
    }
    void rollback() noexcept override { m_tables->rollback(); }
    std::unique_ptr<RowCursor> restorableRows(double cutOff, const QStringList& fields) override
    {
        m_step("select");
        return m_tables->restorableRows(cutOff, fields);
    }
    qint64 countRestorable(double cutOff) override
    {
        m_step("count");
        return m_tables->countRestorable(cutOff);
    }
    RowId appendToSchedule(const RowValues& values) override
    {
        m_step("insert");
        return m_tables->appendToSchedule(values);
    }
    qint64 copyRestorable(double cutOff, int nameLength, const std::function<void(qint64, double)>& progress) override
    {
        m_step("copy");
        return m_tables->copyRestorable(cutOff, nameLength, progress);
    }
    qint64 removeRestored(double cutOff, const std::function<void(RowId, const RowValues&)>& removed) override
    {
        m_step("remove");
        return m_tables->removeRestored(cutOff, removed);
    }
    std::vector<ScheduleDate> scheduleDates() override
    {
        m_step("select");
        return m_tables->scheduleDates();
    }
    void scanSchedule(const ScheduleVisit& visit) override
    {
        m_step("select");
        m_tables->scanSchedule(visit);
    }
    void beginWriting() override { m_tables->beginWriting(); }
    void apply(const ChangeBatch& batch) override
    {
        m_step("update");
        m_tables->apply(batch);
    }
    bool numbersMustStayUnique() override { return m_tables->numbersMustStayUnique(); }
    bool scheduleTextBlankIsEmpty() override { return m_tables->scheduleTextBlankIsEmpty(); }
    std::optional<RowIdsAfterCommit> rowIdsAfterCommit() override { return m_tables->rowIdsAfterCommit(); }
    std::vector<qint64> schedulePlacesAfterCommit() override { return m_tables->schedulePlacesAfterCommit(); }
    std::vector<RowId> appendedRows() override { return m_tables->appendedRows(); }
    void setRemovedRowsVisitor(std::function<void(RowId, const RowValues&)> visit) override
    {
        m_tables->setRemovedRowsVisitor(std::move(visit));
    }
    void setWorkProgress(std::function<void(qint64, qint64)> progress) override
    {
        m_tables->setWorkProgress(std::move(progress));
    }
    QStringList warnings() const override { return m_tables->warnings(); }
    QString journalsLeft() const override { return m_tables->journalsLeft(); }

private:
    std::unique_ptr<RunTables> m_tables;
    std::function<void(const char*)> m_step;
    bool m_scheduleOpen = false;
    bool m_archiveOpen = false;
};

} // namespace

StoreHooks stepHooks(std::function<void(const char*)> step)
{
    StoreHooks hooks;
    if (!step)
        return hooks;
    hooks.wrapRunTables = [step](std::unique_ptr<RunTables> tables) -> std::unique_ptr<RunTables> {
        return std::make_unique<FaultyRunTables>(std::move(tables), step);
    };
    hooks.beforeSwap = [step] { step("swap"); };
    return hooks;
}

} // namespace advrestore::test
