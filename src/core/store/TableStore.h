#pragma once

#include "TableFormat.h"
#include "Value.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace advrestore {

/// What a store tells of its work beside its results.
class StoreWork
{
public:
    virtual ~StoreWork() = default;
    /// Called now and then with how far a long piece of work (the writing of a commit) has come,
    /// as work done of work in all.
    virtual void setWorkProgress(std::function<void(qint64, qint64)> progress) { m_workProgress = std::move(progress); }
    /// What a person should know of work that succeeded all the same, such as a commit that the
    /// system could not make durable in every respect.
    virtual QStringList warnings() const { return m_warnings; }
    /// After a failed transaction: what the store left that holds the tables as they were and must
    /// not be deleted, for the failure's message. Empty when nothing was left.
    virtual QString journalsLeft() const { return {}; }

protected:
    void warn(const QString& text) { m_warnings << text; }
    void workProgress(qint64 done, qint64 total)
    {
        if (m_workProgress)
            m_workProgress(done, total);
    }

private:
    std::function<void(qint64, qint64)> m_workProgress;
    QStringList m_warnings;
};

/// A forward-only result of a selection.
class RowCursor
{
public:
    virtual ~RowCursor() = default;
    /// Moves to the next row; false when there is none. Call once before reading the first row.
    virtual bool next() = 0;
    /// The fields of the result, in the order of value().
    virtual const Fields& fields() const = 0;
    virtual Value value(int field) const = 0;
    /// The table's identity of the current row, for updateRow() and removeRow().
    virtual RowId rowId() const = 0;
};

/// The tables of a database, addressed by the full path of their files. Every operation raises
/// StoreError on failure. Rows of equal sort keys come in the table's physical order.
class TableStore : public StoreWork
{
public:
    virtual ~TableStore() = default;

    /// Opens the table of a file (once; later calls return the same list) and gives its fields.
    virtual const Fields& fields(const QString& path) = 0;
    virtual std::unique_ptr<RowCursor> select(const SelectRequest& request) = 0;
    /// The number of rows select() would yield.
    virtual qint64 count(const SelectRequest& request) = 0;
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
