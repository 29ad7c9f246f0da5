/*
 * Holds one table's name and open flag and buffers a single row of field values until post() hands
 * it to the store. Calls go in order: name, open, begin a row, set fields, post. The begun-row
 * flag links beginRow, setValue and post.
 */
#include "Table.h"

#include "store/StoreError.h"

#include <QDir>

namespace advrestore {

void Table::setTableName(const QString& path)
{
    // Checked before the open flag, so setting the same name again on an open table passes.
    if (path == m_path)
        return;
    if (m_open)
        throw StoreError(QStringLiteral("Cannot rename table %1 to %2 while it is open")
                             .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(path)));
    m_path = path;
}

void Table::open()
{
    if (m_open)
        return;
    if (m_path.isEmpty())
        throw StoreError(QStringLiteral("The table has no name"));
    // The fields are read before the flag is set, so if that read throws the table stays closed.
    m_store.fields(m_path);
    m_open = true;
}

void Table::close()
{
    m_open = false;
    m_rowBegun = false;
    m_row.clear();
}

void Table::requireOpen(const char* what) const
{
    if (!m_open)
        throw StoreError(QStringLiteral("Cannot %1: table %2 is not open")
                             .arg(QString::fromUtf8(what), QDir::toNativeSeparators(m_path)));
}

const Fields& Table::fields() const
{
    requireOpen("read the fields");
    return m_store.fields(m_path);
}

void Table::beginRow()
{
    requireOpen("add a row");
    m_row.clear();
    m_rowBegun = true;
}

void Table::setValue(int field, const Value& value)
{
    // Only the begun-row flag is checked; close() clears it, so a begun row does not outlive the
    // open table.
    if (!m_rowBegun)
        throw StoreError(
            QStringLiteral("Cannot set a field of %1: no row is begun").arg(QDir::toNativeSeparators(m_path)));
    // A field set twice keeps only the last value, in the slot where it was first set.
    for (FieldValue& existing : m_row) {
        if (existing.field == field) {
            existing.value = value;
            return;
        }
    }
    m_row.push_back({field, value});
}

void Table::setValue(const QString& field, const Value& value)
{
    requireOpen("set a field");
    const auto index = findField(m_store.fields(m_path), field);
    if (!index)
        throw fieldNotFoundError(field, m_path);
    setValue(*index, value);
}

void Table::post()
{
    if (!m_rowBegun)
        throw StoreError(QStringLiteral("Cannot post to %1: no row is begun").arg(QDir::toNativeSeparators(m_path)));
    // The row is cleared only after insert returns; if insert throws, the row stays begun with its
    // values.
    m_store.insert(m_path, m_row);
    m_rowBegun = false;
    m_row.clear();
}

} // namespace advrestore
