#pragma once

#include "TableStore.h"

namespace advrestore {

/// The table object: one table file opened for writing, rows begun, filled field by field and
/// posted.
class Table
{
public:
    explicit Table(TableStore& store) : m_store(store) {}

    /// Names the table by the full path of its file. Setting the name it already has changes
    /// nothing; another name while the table is open is refused.
    void setTableName(const QString& path);
    const QString& tableName() const { return m_path; }

    /// Opens the table; an open table stays as it is.
    void open();
    /// Closes the table, dropping a begun row that was not posted.
    void close();
    bool isOpen() const { return m_open; }
    const Fields& fields() const;

    /// Begins a new row. The store keeps rows in the order they are added, so insert() and
    /// append() both add at the end.
    void insert() { beginRow(); }
    void append() { beginRow(); }

    void setInteger(const QString& field, qint32 value) { setValue(field, static_cast<qint64>(value)); }
    void setText(const QString& field, const QString& value) { setValue(field, value); }
    void setDateTime(const QString& field, double value) { setValue(field, value); }
    void setValue(const QString& field, const Value& value);
    void setValue(int field, const Value& value);

    /// Stores the begun row.
    void post();

private:
    void requireOpen(const char* what) const;
    void beginRow();

    TableStore& m_store;
    QString m_path;
    bool m_open = false;
    bool m_rowBegun = false;
    RowValues m_row;
};

} // namespace advrestore
