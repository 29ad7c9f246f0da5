#pragma once

#include "Condition.h"
#include "store/RowCursor.h"
#include "store/StoreWork.h"
#include "store/TableFormat.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace advrestore {

/// What a selecting statement asks of one table.
struct Selection
{
    QString path;
    /// Set for SELECT DISTINCT field; empty for SELECT *.
    QString distinctField;
    std::optional<Condition> where;
    QStringList orderBy;
    /// The fields to read, in this order; empty for all of them.
    QStringList fields;
};

/// The tables of a database, addressed by the full path of their files. Every operation raises
/// StoreError on failure. Rows of equal sort keys come in the table's physical order.
class TableStore : public StoreWork
{
public:
    virtual ~TableStore() = default;

    /// Opens the table of a file (once; later calls return the same list) and gives its fields.
    virtual const Fields& fields(const QString& path) = 0;
    virtual std::unique_ptr<RowCursor> select(const Selection& selection) = 0;
    /// The number of rows select() would yield.
    virtual qint64 count(const Selection& selection) = 0;
    /// Deletes the rows matching the condition (all rows without one); gives their number.
    virtual qint64 remove(const QString& path, const std::optional<Condition>& where) = 0;
    /// Adds a row at the end; fields not given take the table's default. Text longer than a
    /// field is cut to its width.
    virtual void insert(const QString& path, const RowValues& values) = 0;
    /// Adds a row that becomes the `position`-th (from 0) of the rows in the table's order, where
    /// the table keeps its rows in an order of their own (a Paradox table without a key); elsewhere
    /// as insert().
    virtual void insertAt(const QString& path, qint64 position, const RowValues& values)
    {
        Q_UNUSED(position);
        insert(path, values);
    }
    /// Sets fields of one row in place.
    virtual void updateRow(const QString& path, RowId row, const RowValues& values) = 0;
    virtual void removeRow(const QString& path, RowId row) = 0;

    /// One transaction over every table opened so far; open the tables first.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
};

/// A store over tables of one format, told from the first table named. A store for reading only
/// changes no file.
std::unique_ptr<TableStore> openTableStore(StoreAccess access = StoreAccess::ReadWrite);

/// Rolls back unless committed.
class Transaction
{
public:
    explicit Transaction(TableStore& store) : m_store(store) { m_store.begin(); }
    ~Transaction()
    {
        if (!m_done)
            m_store.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit()
    {
        m_store.commit();
        m_done = true;
    }
    void rollback() noexcept
    {
        m_store.rollback();
        m_done = true;
    }

private:
    TableStore& m_store;
    bool m_done = false;
};

} // namespace advrestore
