/*
 * Runs statements on one of two table formats: FormatStore creates a SqliteStore- or
 * ParadoxStore-backed StoreOver from the first table it is asked about and routes every later call
 * there. StoreOver passes plain selections and "greater than" conditions straight to the format's
 * store and does the rest in memory: other comparisons through satisfies(), DISTINCT and ORDER BY
 * by reading rows into a ListCursor and sorting them. Changes made outside begin() and commit()
 * each run in a transaction of their own.
 */
#include "TableStore.h"

#include "store/StoreError.h"
#include "store/paradox/ParadoxStore.h"
#include "store/sqlite/SqliteStore.h"

#include <QSet>

#include <algorithm>
#include <variant>

namespace advrestore {

// Values of different kinds order by rank: blank, then numbers, then text, then bytes, so any
// number sorts before any text. Integers and doubles compare as doubles, e.g. 3 against 2.5 gives
// 1; text goes by QString::compare, which is case sensitive.
int compareValues(const Value& a, const Value& b)
{
    const auto rank = [](const Value& v) {
        return isBlank(v) ? 0 : std::holds_alternative<QString>(v) ? 2 : std::holds_alternative<QByteArray>(v) ? 3 : 1;
    };
    if (rank(a) != rank(b))
        return rank(a) < rank(b) ? -1 : 1;
    if (rank(a) == 0)
        return 0;
    if (rank(a) == 1) {
        const double x =
            std::holds_alternative<qint64>(a) ? static_cast<double>(std::get<qint64>(a)) : std::get<double>(a);
        const double y =
            std::holds_alternative<qint64>(b) ? static_cast<double>(std::get<qint64>(b)) : std::get<double>(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (rank(a) == 2)
        return std::get<QString>(a).compare(std::get<QString>(b));
    const QByteArray& x = std::get<QByteArray>(a);
    const QByteArray& y = std::get<QByteArray>(b);
    return x < y ? -1 : y < x ? 1 : 0;
}

bool satisfies(const Value& value, const Condition& condition)
{
    // A blank on either side fails every operator, NotEqual included, so a WHERE never selects or
    // removes a row whose field is blank.
    if (isBlank(value) || isBlank(condition.value))
        return false;
    const int order = compareValues(value, condition.value);
    switch (condition.op) {
    case CompareOp::Equal:
        return order == 0;
    case CompareOp::NotEqual:
        return order != 0;
    case CompareOp::Less:
        return order < 0;
    case CompareOp::LessEqual:
        return order <= 0;
    case CompareOp::Greater:
        return order > 0;
    case CompareOp::GreaterEqual:
        return order >= 0;
    }
    return false;
}

namespace {

// The condition as a store takes it: "greater than" alone; nothing for the others, which are
// found among all rows (filtered()).
std::optional<GreaterThan> storeCondition(const std::optional<Condition>& where)
{
    // Only Greater reaches the store; for Equal and the others this gives nothing and filtered()
    // is true instead.
    if (!where || where->op != CompareOp::Greater)
        return std::nullopt;
    return GreaterThan{where->field, where->value};
}

bool filtered(const std::optional<Condition>& where)
{
    return where && where->op != CompareOp::Greater;
}

// Rows held in a list.
class ListCursor : public RowCursor
{
public:
    // at starts at -1, so the first next() moves to row 0; with no rows it returns false at once.
    bool next() override { return ++at < static_cast<qint64>(rows.size()); }
    const Fields& fields() const override { return fieldList; }
    Value value(int field) const override
    {
        return rows[static_cast<std::size_t>(at)].first[static_cast<std::size_t>(field)];
    }
    RowId rowId() const override { return rows[static_cast<std::size_t>(at)].second; }

    Fields fieldList;
    std::vector<std::pair<std::vector<Value>, RowId>> rows;
    qint64 at = -1;
};

// The general operations of one format's store.
template <typename Store> class StoreOver : public TableStore
{
public:
    explicit StoreOver(StoreAccess access) : m_store(access) {}

    const Fields& fields(const QString& path) override { return m_store.fields(path); }
    std::unique_ptr<RowCursor> select(const Selection& selection) override
    {
        // Unsorted, non-distinct selections with no in-memory filter go straight to the store;
        // every other one is built by ordered().
        if (selection.distinctField.isEmpty() && selection.orderBy.isEmpty() && !filtered(selection.where))
            return m_store.select(SelectRequest{selection.path, storeCondition(selection.where), selection.fields});
        return ordered(selection);
    }
    qint64 count(const Selection& selection) override
    {
        // ORDER BY cannot change a count, so it doesn't force the slow path, and the store is
        // asked for no fields.
        if (selection.distinctField.isEmpty() && !filtered(selection.where))
            return m_store.count(SelectRequest{selection.path, storeCondition(selection.where), {}});
        auto rows = select(selection);
        qint64 count = 0;
        while (rows->next())
            ++count;
        return count;
    }
    qint64 remove(const QString& path, const std::optional<Condition>& where) override
    {
        qint64 removed = 0;
        // With no condition or with Greater the store removes the rows itself; no condition
        // removes every row.
        if (!filtered(where)) {
            change([&] { removed = m_store.remove(path, storeCondition(where)); });
            return removed;
        }
        std::vector<RowId> rows;
        {
            // For the other operators only the condition's field is read and the ids of matching
            // rows are collected; the cursor is destroyed at the end of this block, before any row
            // is removed.
            auto cursor = m_store.select(SelectRequest{path, std::nullopt, {where->field}});
            while (cursor->next())
                if (satisfies(cursor->value(0), *where))
                    rows.push_back(cursor->rowId());
        }
        change([&] {
            for (const RowId row : rows)
                m_store.removeRow(path, row);
        });
        // The count is the number of ids collected, one per matching row.
        return static_cast<qint64>(rows.size());
    }
    void insert(const QString& path, const RowValues& values) override
    {
        change([&] { m_store.insert(path, values); });
    }
    void insertAt(const QString& path, qint64 position, const RowValues& values) override
    {
        change([&] { m_store.insertAt(path, position, values); });
    }
    void updateRow(const QString& path, RowId row, const RowValues& values) override
    {
        change([&] { m_store.updateRow(path, row, values); });
    }
    void removeRow(const QString& path, RowId row) override
    {
        change([&] { m_store.removeRow(path, row); });
    }
    void begin() override
    {
        m_store.begin();
        // The flag is set only after begin() returns, so a failing begin leaves change() opening
        // its own transactions.
        m_inTransaction = true;
    }
    void commit() override
    {
        m_store.commit();
        m_inTransaction = false;
    }
    void rollback() noexcept override
    {
        m_store.rollback();
        m_inTransaction = false;
    }
    QStringList warnings() const override { return m_store.warnings(); }
    QString journalsLeft() const override { return m_store.journalsLeft(); }

private:
    // Outside a transaction a statement is a transaction of its own.
    template <typename Change> void change(Change apply)
    {
        // Inside a caller's transaction the change runs bare, and commit or rollback is left to
        // the caller.
        if (m_inTransaction) {
            apply();
            return;
        }
        m_store.begin();
        try {
            apply();
        } catch (...) {
            // Any exception rolls back this statement's own transaction and is rethrown as it is.
            m_store.rollback();
            throw;
        }
        m_store.commit();
    }

    // DISTINCT and ORDER BY, over the rows of the plain selection: ties keep the table's order.
    std::unique_ptr<RowCursor> ordered(const Selection& selection)
    {
        // With DISTINCT the only allowed sort key is the distinct field itself, compared without
        // case.
        if (!selection.distinctField.isEmpty()) {
            for (const QString& order : selection.orderBy)
                if (order.compare(selection.distinctField, Qt::CaseInsensitive) != 0)
                    throw StoreError(QStringLiteral("ORDER BY %1 of a SELECT DISTINCT %2: only the selected field "
                                                    "can order the result")
                                         .arg(order, selection.distinctField));
        }
        // read holds the columns handed back; an empty field list means every field of the table.
        QStringList read = selection.distinctField.isEmpty() ? selection.fields : QStringList{selection.distinctField};
        if (read.isEmpty())
            for (const FieldInfo& field : m_store.fields(selection.path))
                read << field.name;
        QStringList keys = selection.orderBy;
        if (!selection.distinctField.isEmpty())
            keys = {selection.distinctField};
        // The sort keys, then the WHERE field, are appended after the returned columns: SELECT
        // DISTINCT FDate ORDER BY FDate reads [FDate, FDate], with its key at index 1.
        QStringList all = read;
        for (const QString& key : keys)
            all << key;
        const bool filter = filtered(selection.where);
        // The condition's field is always last, at index all.size() - 1, which the filter below
        // reads.
        if (filter)
            all << selection.where->field;
        auto rows = m_store.select(SelectRequest{selection.path, storeCondition(selection.where), all});
        auto result = std::make_unique<ListCursor>();
        result->fieldList = rows->fields();
        // Keeping only the first read.size() fields hides the appended key and condition columns.
        result->fieldList.resize(static_cast<std::size_t>(read.size()));
        std::vector<std::pair<std::vector<Value>, RowId>> list;
        while (rows->next()) {
            // Greater was already applied by the store; other operators are checked here against
            // the last column.
            if (filter && !satisfies(rows->value(static_cast<int>(all.size()) - 1), *selection.where))
                continue;
            std::vector<Value> values;
            for (int i = 0; i < all.size(); ++i)
                values.push_back(rows->value(i));
            list.emplace_back(std::move(values), rows->rowId());
        }
        const auto compareKeys = [&](const auto& a, const auto& b) {
            for (int k = 0; k < keys.size(); ++k) {
                const auto at = static_cast<std::size_t>(read.size() + k);
                if (const int c = compareValues(a.first[at], b.first[at]); c != 0)
                    return c;
            }
            return 0;
        };
        // stable_sort keeps table order among equal keys; with no keys every pair ties, so the
        // whole table order is kept.
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return compareKeys(a, b) < 0; });
        // After sorting, equal values sit together and unique keeps the first row of each run:
        // dates 5, 3, 5 sort to 3, 5, 5 and leave 3, 5.
        if (!selection.distinctField.isEmpty())
            list.erase(std::unique(list.begin(), list.end(),
                                   [&](const auto& a, const auto& b) { return compareKeys(a, b) == 0; }),
                       list.end());
        for (auto& [values, row] : list) {
            values.resize(static_cast<std::size_t>(read.size()));
            // A distinct row stands for several table rows, so it gets row id -1 rather than one
            // of theirs.
            result->rows.emplace_back(std::move(values), selection.distinctField.isEmpty() ? row : -1);
        }
        return result;
    }

    Store m_store;
    bool m_inTransaction = false;
};

// Sends every operation to the store of the tables' format, found from the first table named.
// One transaction cannot span two formats, so the tables of one store share one format.
class FormatStore : public TableStore
{
public:
    explicit FormatStore(StoreAccess access) : m_access(access) {}

    const Fields& fields(const QString& path) override { return storeFor(path).fields(path); }
    std::unique_ptr<RowCursor> select(const Selection& selection) override
    {
        return storeFor(selection.path).select(selection);
    }
    qint64 count(const Selection& selection) override { return storeFor(selection.path).count(selection); }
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
        // begin() before any table has been named finds no store and throws.
        if (!m_store)
            throw StoreError(QStringLiteral("No table is open"));
        m_store->begin();
    }
    void commit() override { m_store->commit(); }
    void rollback() noexcept override
    {
        // With no store, rollback does nothing, so it stays noexcept.
        if (m_store)
            m_store->rollback();
    }

private:
    TableStore& storeFor(const QString& path)
    {
        // Paths already routed skip the format check.
        if (m_store && m_known.contains(path))
            return *m_store;
        const TableFormat format = readableTableFormat(path);
        if (!m_store) {
            m_format = format;
            // Any format other than Sqlite gets the Paradox store.
            if (format == TableFormat::Sqlite)
                m_store = std::make_unique<StoreOver<SqliteStore>>(m_access);
            else
                m_store = std::make_unique<StoreOver<ParadoxStore>>(m_access);
        } else if (format != m_format) {
            // A later table of another format is refused, naming it and the first table.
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
    // Each call gives a new store with no format chosen; the first table it meets decides it.
    return std::make_unique<FormatStore>(access);
}

} // namespace advrestore
