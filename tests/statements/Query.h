#pragma once

#include "StatementParser.h"
#include "TableStore.h"
#include "text/RegionalSettings.h"

#include <QStringList>

namespace advrestore {

/// The query object: a statement built line by line, run against the table store. A selection
/// stands on its first row after open(). Values compared with a date-time field are read in the
/// short date pattern of the regional settings.
class Query
{
public:
    Query(TableStore& store, RegionalSettings settings);

    /// Ends the current result; does nothing when none is open.
    void close();
    void clearLines() { m_lines.clear(); }
    void addLine(const QString& line) { m_lines << line; }
    void addLines(const QStringList& lines) { m_lines << lines; }
    const QStringList& lines() const { return m_lines; }
    /// The lines joined by a blank, as the store reads them.
    QString text() const { return m_lines.join(u' '); }

    /// Runs a selecting statement and stands on its first row.
    void open();
    /// Runs a statement that yields no rows; gives the number of rows it removed.
    qint64 execute();

    bool isOpen() const { return m_cursor != nullptr; }
    bool eof() const { return m_eof; }
    void next();
    /// The number of rows of the open result.
    qint64 recordCount();

    /// Field reads of the current row: a blank value reads as 0, the empty text or the date-time 0.
    qint32 asInteger(const QString& field) const { return asInteger(fieldIndex(field)); }
    QString asText(const QString& field) const { return asText(fieldIndex(field)); }
    double asDateTime(const QString& field) const { return asDateTime(fieldIndex(field)); }
    qint32 asInteger(int field) const;
    QString asText(int field) const;
    double asDateTime(int field) const;
    /// The index of a field of the open result; raises StoreError naming the table when absent.
    int fieldIndex(const QString& name) const;
    Value value(const QString& field) const;
    Value value(int field) const;
    const Fields& fields() const;
    RowId rowId() const;
    /// The file of the open result's table.
    const QString& tablePath() const { return m_request.path; }

private:
    void requireRow() const;
    QString fieldName(int field) const { return m_cursor->fields()[static_cast<std::size_t>(field)].name; }
    std::optional<Condition> condition(const ParsedStatement& statement) const;

    TableStore& m_store;
    RegionalSettings m_settings;
    QStringList m_lines;
    Selection m_request;
    std::unique_ptr<RowCursor> m_cursor;
    bool m_eof = true;
    std::optional<qint64> m_count;
};

} // namespace advrestore
