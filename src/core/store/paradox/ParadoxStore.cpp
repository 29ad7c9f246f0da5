#include "ParadoxStore.h"

#include "SecondaryIndex.h"
#include "SwapJournal.h"
#include "TableCommit.h"
#include "WritePolicy.h"
#include "platform/Platform.h"
#include "store/StoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace advrestore {

namespace {

std::optional<double> numberOf(const Value& value)
{
    if (const auto* i = std::get_if<qint64>(&value))
        return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    return std::nullopt;
}

// Orders two values as the store sorts them: blanks first, numbers by value, text by character.
int compareValues(const Value& a, const Value& b)
{
    const bool aBlank = isBlank(a);
    const bool bBlank = isBlank(b);
    if (aBlank || bBlank)
        return aBlank == bBlank ? 0 : aBlank ? -1 : 1;
    const auto x = numberOf(a);
    const auto y = numberOf(b);
    if (x && y)
        return *x < *y ? -1 : *x > *y ? 1 : 0;
    if (x || y)
        return x ? -1 : 1;
    if (const auto* s = std::get_if<QString>(&a)) {
        if (const auto* t = std::get_if<QString>(&b))
            return s->compare(*t);
        return -1;
    }
    if (std::holds_alternative<QString>(b))
        return 1;
    const QByteArray& s = std::get<QByteArray>(a);
    const QByteArray& t = std::get<QByteArray>(b);
    return s < t ? -1 : t < s ? 1 : 0;
}

bool greater(const Value& value, const GreaterThan& condition)
{
    return !isBlank(value) && !isBlank(condition.value) && compareValues(value, condition.value) > 0;
}

class ParadoxCursor : public RowCursor
{
public:
    ParadoxCursor(std::shared_ptr<const ParadoxTable> table, std::vector<qint64> rows, std::vector<int> columns,
                  Fields fields)
        : m_table(std::move(table)), m_rows(std::move(rows)), m_columns(std::move(columns)), m_fields(std::move(fields))
    {
    }
    ParadoxCursor(std::vector<Value> distinct, Fields fields)
        : m_distinct(std::move(distinct)), m_fields(std::move(fields)), m_isDistinct(true)
    {
    }

    bool next() override
    {
        ++m_at;
        return m_at < (m_isDistinct ? m_distinct.size() : m_rows.size());
    }
    const Fields& fields() const override { return m_fields; }
    Value value(int field) const override
    {
        if (m_isDistinct)
            return m_distinct[m_at];
        // A row deleted since the selection reads as blank.
        if (m_table->deleted(m_rows[m_at]))
            return {};
        return m_table->value(m_rows[m_at], m_columns[static_cast<std::size_t>(field)]);
    }
    RowId rowId() const override { return m_isDistinct ? -1 : m_rows[m_at]; }

private:
    // Shared: a commit outside a transaction drops the store's tables while a cursor still reads.
    std::shared_ptr<const ParadoxTable> m_table;
    std::vector<qint64> m_rows;
    std::vector<int> m_columns;
    std::vector<Value> m_distinct;
    Fields m_fields;
    bool m_isDistinct = false;
    std::size_t m_at = static_cast<std::size_t>(-1);
};

int requireField(const Fields& fields, const QString& name, const QString& path)
{
    const auto index = findField(fields, name);
    if (!index)
        throw fieldNotFoundError(name, path);
    return *index;
}

} // namespace

ParadoxStore::ParadoxStore(StoreAccess access, StoreHooks hooks) : m_access(access), m_hooks(std::move(hooks)) {}

ParadoxStore::~ParadoxStore()
{
    // Every table goes before the locks that guarded it.
    m_byPath.clear();
    m_tables.clear();
}

ParadoxStore::Entry& ParadoxStore::entry(const QString& path)
{
    if (const auto known = m_byPath.find(path); known != m_byPath.end())
        return *known->second;
    const QString key = QFileInfo(path).absoluteFilePath();
    auto it = m_tables.find(key);
    if (it == m_tables.end()) {
        if (m_inTransaction)
            throw openedTooLateError(path);
        const QString folder = QFileInfo(key).absolutePath();
        auto fresh = std::make_unique<Entry>();
        if (m_access == StoreAccess::ReadWrite) {
            // A table this process may not write is refused before anything, the lock file included.
            if (QFileInfo::exists(key))
                paradox::requireWritable(path);
            if (!m_locks.count(folder))
                m_locks.emplace(folder, lockForChange(folder, path));
            ReadForChange read = readForChange(path, [&] {
                fresh->table = std::make_shared<ParadoxTable>(ParadoxTable::load(key));
                return fresh->table->fileSize();
            });
            fresh->hold = std::move(read.hold);
            fresh->readAs = read.readAs;
            fresh->indexReadAs = FileIdentity::of(fresh->table->primaryIndexPath());
            fresh->blobsReadAs = FileIdentity::of(fresh->table->codec().blobs().path());
            for (const QString& index : paradox::maintainedSecondaryIndexes(key)) {
                for (const QString& file : {index, paradox::TableDescription::indexTreePath(index)})
                    fresh->secondaryReadAs.emplace_back(file, FileIdentity::of(file));
            }
        } else {
            completeSwapForReading(folder);
            fresh->table = std::make_shared<ParadoxTable>(ParadoxTable::load(key));
        }
        paradox::requireTable(fresh->table->description());
        fresh->fields = fresh->table->fields();
        fresh->rowsRead = fresh->table->rowSlots();
        it = m_tables.emplace(key, std::move(fresh)).first;
    }
    m_byPath.emplace(path, it->second.get());
    return *it->second;
}

ParadoxStore::Entry& ParadoxStore::changing(const QString& path)
{
    if (!m_inTransaction)
        throw StoreError(QStringLiteral("%1 can be changed only in a transaction").arg(QDir::toNativeSeparators(path)));
    return entry(path);
}

const Fields& ParadoxStore::fields(const QString& path)
{
    return entry(path).fields;
}

std::vector<qint64> ParadoxStore::matching(Entry& e, const std::optional<GreaterThan>& where)
{
    std::vector<qint64> rows;
    const ParadoxTable& table = *e.table;
    if (!where) {
        for (qint64 row = 0; row < table.rowSlots(); ++row)
            if (!table.deleted(row))
                rows.push_back(row);
        return rows;
    }
    const int field = requireField(e.fields, where->field, table.path());
    for (qint64 row = 0; row < table.rowSlots(); ++row)
        if (!table.deleted(row) && greater(table.value(row, field), *where))
            rows.push_back(row);
    return rows;
}

std::unique_ptr<RowCursor> ParadoxStore::select(const SelectRequest& request)
{
    Entry& e = entry(request.path);
    const QString& path = e.table->path();
    std::vector<qint64> rows = matching(e, request.where);
    std::vector<int> columns;
    Fields fields;
    if (request.fields.isEmpty()) {
        for (int i = 0; i < static_cast<int>(e.fields.size()); ++i)
            columns.push_back(i);
        fields = e.fields;
    } else {
        for (const QString& name : request.fields) {
            columns.push_back(requireField(e.fields, name, path));
            fields.push_back(e.fields[static_cast<std::size_t>(columns.back())]);
        }
    }
    return std::make_unique<ParadoxCursor>(e.table, std::move(rows), std::move(columns), std::move(fields));
}

qint64 ParadoxStore::count(const SelectRequest& request)
{
    Entry& e = entry(request.path);
    return static_cast<qint64>(matching(e, request.where).size());
}

qint64 ParadoxStore::remove(const QString& path, const std::optional<GreaterThan>& where)
{
    Entry& e = changing(path);
    const std::vector<qint64> rows = matching(e, where);
    for (qint64 row : rows)
        e.table->removeRow(row);
    return static_cast<qint64>(rows.size());
}

RowId ParadoxStore::insert(const QString& path, const RowValues& values)
{
    Entry& e = changing(path);
    const qint64 row = e.table->appendRow();
    for (const FieldValue& value : values)
        e.table->setValue(row, value.field, value.value);
    // A new record, as the engine adds one: its blank fields take their defaults.
    e.table->fillDefaults(row, e.checks);
    std::vector<int>& written = e.written[row];
    written.resize(e.fields.size());
    std::iota(written.begin(), written.end(), 0);
    return row;
}

void ParadoxStore::appendStoredFields(const QString& path, RowId row, const std::vector<int>& fields, QByteArray& out)
{
    const Entry& e = entry(path);
    for (const int field : fields)
        e.table->appendStoredField(row, field, out);
}

std::optional<RowId> ParadoxStore::insertAt(const QString& path, qint64 position, const RowValues& values)
{
    Entry& e = changing(path);
    const qint64 row = e.table->appendRow();
    // A row given back to the table it came from: its blobs are where they were.
    for (const FieldValue& value : values)
        e.table->putBack(row, value.field, value.value);
    // A keyed table has its rows in key order; the others take their places at the commit, all in
    // one pass.
    if (!e.table->keyed())
        e.placeAt.push_back(position);
    return std::nullopt;
}

std::vector<RowId> ParadoxStore::appendedRows(const QString& path)
{
    const Entry& e = entry(path);
    std::vector<RowId> rows;
    for (qint64 row = e.rowsRead; row < e.table->rowSlots(); ++row)
        if (!e.table->deleted(row))
            rows.push_back(row);
    return rows;
}

RowValues ParadoxStore::rowValues(const QString& path, RowId row)
{
    const Entry& e = entry(path);
    RowValues values;
    for (int field = 0; field < static_cast<int>(e.fields.size()); ++field)
        values.push_back({field, e.table->value(row, field)});
    return values;
}

void ParadoxStore::updateRow(const QString& path, RowId row, const RowValues& values)
{
    Entry& e = changing(path);
    std::vector<int>& written = e.written[row];
    for (const FieldValue& value : values) {
        e.table->setValue(row, value.field, value.value);
        if (std::find(written.begin(), written.end(), value.field) == written.end())
            written.push_back(value.field);
    }
}

void ParadoxStore::removeRow(const QString& path, RowId row)
{
    Entry& e = changing(path);
    e.table->removeRow(row);
}

void ParadoxStore::begin()
{
    if (m_tables.empty())
        throw StoreError(QStringLiteral("No table is open"));
    // Everything that would stop a commit is found now, before any change.
    for (auto& [key, e] : m_tables) {
        e->checks = e->table->checkWritable();
        e->written.clear();
    }
    m_inTransaction = true;
}

void ParadoxStore::commit()
{
    writeAll();
    m_inTransaction = false;
}

void ParadoxStore::writeAll()
{
    for (auto& [key, e] : m_tables) {
        if (!e->placeAt.empty())
            e->table->placeLastRows(e->placeAt);
        e->placeAt.clear();
    }
    std::vector<Entry*> changedTables;
    for (auto& [key, e] : m_tables)
        if (e->table->changed())
            changedTables.push_back(e.get());
    if (changedTables.empty())
        return;
    if (m_access == StoreAccess::ReadOnly)
        throw readingOnlyError(changedTables.front()->table->path());

    // The files to replace: each table and its primary index.
    std::vector<ReplacedFile> files;
    struct TableFiles
    {
        const ParadoxTable* table;
        std::size_t db;                                         // in `files`
        std::optional<std::size_t> primaryIndex;                // in `files`, for a keyed table
        std::vector<std::pair<QString, std::size_t>> secondary; // each index and its first file in `files`
        std::optional<std::size_t> blobs;                       // in `files`
    };
    std::vector<TableFiles> tableFiles;
    for (Entry* e : changedTables) {
        const ParadoxTable& table = *e->table;
        table.checkWritable();
        // The engine refuses a second record with a key; so does this store, before any file.
        table.checkKeys();
        requireValid(*e);
        TableFiles& written = tableFiles.emplace_back(TableFiles{&table, files.size(), std::nullopt, {}, std::nullopt});
        files.push_back({table.path(), e->readAs, {}, e->hold.get()});
        const QString index = table.primaryIndexPath();
        if (!index.isEmpty()) {
            written.primaryIndex = files.size();
            // A missing index is written beside the table, with the table's owner and mode.
            files.push_back({index, e->indexReadAs, table.path()});
        }
        // Each maintained secondary index: its records and its tree, replaced with the table.
        for (std::size_t i = 0; i + 1 < e->secondaryReadAs.size(); i += 2) {
            written.secondary.emplace_back(e->secondaryReadAs[i].first, files.size());
            files.push_back({e->secondaryReadAs[i].first, e->secondaryReadAs[i].second, {}});
            files.push_back(
                {e->secondaryReadAs[i + 1].first, e->secondaryReadAs[i + 1].second, e->secondaryReadAs[i].first});
        }
        // The blob file, when the change added blobs to it.
        if (table.codec().blobsChanged()) {
            written.blobs = files.size();
            files.push_back({table.codec().blobs().path(), e->blobsReadAs, table.path()});
        }
    }
    const QString warning = commitTableFiles(
        files,
        [&](const std::vector<QString>& temps) {
            for (const TableFiles& written : tableFiles) {
                std::vector<ParadoxTable::SecondaryIndexFiles> secondary;
                for (const auto& [index, at] : written.secondary)
                    secondary.push_back({index, temps[at], temps[at + 1]});
                written.table->save(temps[written.db], written.primaryIndex ? temps[*written.primaryIndex] : QString(),
                                    true, secondary);
                if (written.blobs)
                    written.table->codec().blobs().write(temps[*written.blobs]);
            }
        },
        m_hooks);
    // Tables are read afresh when next named, so that row numbers and counters start anew from
    // the new files; a cursor still open keeps the table it reads.
    m_tables.clear();
    m_byPath.clear();
    if (!warning.isEmpty())
        warn(warning);
}

void ParadoxStore::requireValid(const Entry& e)
{
    std::optional<std::vector<qint64>> places;
    for (const auto& [row, fields] : e.written) {
        if (e.table->deleted(row) || e.checks.broken(e.table->codec(), e.table->recordData(row), fields).isEmpty())
            continue;
        if (!places)
            places = e.table->placesAfterSave();
        e.checks.require(e.table->codec(), e.table->recordData(row), (*places)[static_cast<std::size_t>(row)], fields);
    }
}

void ParadoxStore::rollback() noexcept
{
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    // Nothing reached the files; the changes in memory are dropped with the tables.
    m_tables.clear();
    m_byPath.clear();
}

} // namespace advrestore
