#include "TableStore.h"

#include "store/StoreError.h"
#include "store/paradox/ParadoxStore.h"
#include "store/sqlite/SqliteStore.h"

#include <QSet>

namespace advrestore {

namespace {

// The general operations of one format's store.
template <typename Store> class StoreOver : public TableStore
{
public:
    explicit StoreOver(StoreAccess access) : m_store(access) {}

    const Fields& fields(const QString& path) override { return m_store.fields(path); }
    std::unique_ptr<RowCursor> select(const SelectRequest& request) override { return m_store.select(request); }
    qint64 count(const SelectRequest& request) override { return m_store.count(request); }
    qint64 remove(const QString& path, const std::optional<Condition>& where) override
    {
        return m_store.remove(path, where);
    }
    void insert(const QString& path, const RowValues& values) override { m_store.insert(path, values); }
    void insertAt(const QString& path, qint64 position, const RowValues& values) override
    {
        m_store.insertAt(path, position, values);
    }
    void updateRow(const QString& path, RowId row, const RowValues& values) override
    {
        m_store.updateRow(path, row, values);
    }
    void removeRow(const QString& path, RowId row) override { m_store.removeRow(path, row); }
    void begin() override { m_store.begin(); }
    void commit() override { m_store.commit(); }
    void rollback() noexcept override { m_store.rollback(); }
    QStringList warnings() const override { return m_store.warnings(); }
    QString journalsLeft() const override { return m_store.journalsLeft(); }

private:
    Store m_store;
};

// Sends every operation to the store of the tables' format, found from the first table named.
// One transaction cannot span two formats, so the tables of one store share one format.
class FormatStore : public TableStore
{
public:
    explicit FormatStore(StoreAccess access) : m_access(access) {}

    const Fields& fields(const QString& path) override { return storeFor(path).fields(path); }
    std::unique_ptr<RowCursor> select(const SelectRequest& request) override
    {
        return storeFor(request.path).select(request);
    }
    qint64 count(const SelectRequest& request) override { return storeFor(request.path).count(request); }
    qint64 remove(const QString& path, const std::optional<Condition>& where) override
    {
        return storeFor(path).remove(path, where);
    }
    void insert(const QString& path, const RowValues& values) override { storeFor(path).insert(path, values); }
    void insertAt(const QString& path, qint64 position, const RowValues& values) override
    {
        storeFor(path).insertAt(path, position, values);
    }
    void updateRow(const QString& path, RowId row, const RowValues& values) override
    {
        storeFor(path).updateRow(path, row, values);
    }
    void removeRow(const QString& path, RowId row) override { storeFor(path).removeRow(path, row); }
    void begin() override
    {
        if (!m_store)
            throw StoreError(QStringLiteral("No table is open"));
        m_store->begin();
    }
    void commit() override { m_store->commit(); }
    void rollback() noexcept override
    {
        if (m_store)
            m_store->rollback();
    }

private:
    TableStore& storeFor(const QString& path)
    {
        if (m_store && m_known.contains(path))
            return *m_store;
        const TableFormat format = readableTableFormat(path);
        if (!m_store) {
            m_format = format;
            if (format == TableFormat::Sqlite)
                m_store = std::make_unique<StoreOver<SqliteStore>>(m_access);
            else
                m_store = std::make_unique<StoreOver<ParadoxStore>>(m_access);
        } else if (format != m_format) {
            throw StoreError(QStringLiteral("%1 and %2 are tables of two formats").arg(path, m_first));
        }
        if (m_first.isEmpty())
            m_first = path;
        m_known.insert(path);
        return *m_store;
    }

    StoreAccess m_access;
    std::unique_ptr<TableStore> m_store;
    TableFormat m_format = TableFormat::Unknown;
    QString m_first;
    QSet<QString> m_known;
};

} // namespace

std::unique_ptr<TableStore> openTableStore(StoreAccess access)
{
    return std::make_unique<FormatStore>(access);
}

} // namespace advrestore
