#include "SqliteRunTables.h"

#include "store/Hash.h"
#include "text/TextRules.h"

#include <unordered_map>

namespace advrestore {

SqliteRunTables::SqliteRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access)
    : StoreRunTables(std::make_unique<SqliteStore>(access), schedulePath, archivePath, false)
{
}

std::string SqliteRunTables::column(const QString& path, int assignmentField)
{
    return m_store->columnName(path, assignmentFieldNames()[static_cast<std::size_t>(assignmentField)]);
}

void SqliteRunTables::setRemovedRowsVisitor(std::function<void(RowId, const RowValues&)> visit)
{
    // The statement goes before the function it calls.
    m_removeReading = sqlite::Statement();
    m_readRemoved.reset();
    m_removedRows = std::move(visit);
    if (!m_removedRows)
        return;
    // The delete hands the row to the function as it finds it: no second look at the table.
    m_readRemoved = m_store->rowFunction("advrestore_removed", m_removedRows);
    std::string columns = "rowid";
    for (const FieldInfo& field : scheduleFields())
        columns += ", " + quoteIdentifier(field.name);
    m_removeReading = m_store->prepare("DELETE FROM " + m_store->qualifiedName(m_schedule) +
                                           " WHERE rowid = ?1 AND advrestore_removed(" + columns + ")",
                                       m_schedule);
}

qint64 SqliteRunTables::copyRestorable(double cutOff, int nameLength,
                                       const std::function<void(qint64, double)>& progress)
{
    const Fields& scheduleFields = this->scheduleFields();
    const Fields& archiveFields = this->archiveFields();
    const auto& names = assignmentFieldNames();
    for (const QString& name : names)
        if (!findField(scheduleFields, name) || !findField(archiveFields, name))
            return -1; // the rows one by one say which field is missing, if any row is restorable
    const std::string archive = m_store->qualifiedName(m_archive);
    const std::string date = "a." + column(m_archive, Date);

    // Only plain rows take this way: the first other row stops the statement, which then undoes
    // what it copied, and every row goes through the run's own reading, which converts what it
    // can and names what it cannot.
    std::string plain;
    for (int field : {DayOfWeek, Number, Order, YearOrder}) {
        const std::string c = "a." + column(m_archive, field);
        plain += "(typeof(" + c + ") = 'null' OR (typeof(" + c + ") = 'integer' AND " + c +
                 " BETWEEN -2147483648 AND 2147483647)) AND ";
    }
    plain += "typeof(a." + column(m_archive, Name) + ") IN ('text', 'null') AND typeof(" + date +
             ") = 'real' AND typeof(a." + column(m_archive, Time) + ") IN ('real', 'null')";

    std::string targets;
    std::string values;
    const auto add = [&](const FieldInfo& target, const std::string& value) {
        targets += (targets.empty() ? "" : ", ") + quoteIdentifier(target.name);
        values += (values.empty() ? "" : ", ") + value;
    };
    for (int field = 0; field < AssignmentFieldCount; ++field) {
        const FieldInfo& target = scheduleFields[static_cast<std::size_t>(*findField(scheduleFields, names[field]))];
        const std::string c = "a." + column(m_archive, field);
        if (field == Name) {
            const int width = target.width > 0 ? std::min(target.width, nameLength) : nameLength;
            add(target, "substr(IFNULL(" + c + ", ''), 1, " + std::to_string(width) + ")");
        } else if (field == Date) {
            add(target, c);
        } else if (field == Time) {
            add(target, "IFNULL(" + c + ", 0.0)");
        } else {
            add(target, "IFNULL(" + c + ", 0)");
        }
    }
    for (const FieldInfo& target : scheduleFields) {
        const auto source = findField(archiveFields, target.name);
        if (target.rowIdentity || isAssignmentField(target.name) || !source)
            continue;
        const std::string c = "a." + quoteIdentifier(archiveFields[static_cast<std::size_t>(*source)].name);
        add(target, target.width > 0 ? "CASE WHEN typeof(" + c + ") = 'text' THEN substr(" + c + ", 1, " +
                                           std::to_string(target.width) + ") ELSE " + c + " END"
                                     : c);
    }

    // The progress follows the copy through the archive's rowids, which it reads in order: the
    // rows are not counted first.
    qint64 firstRow = 0;
    qint64 lastRow = 0;
    {
        sqlite::Statement range = m_store->prepare("SELECT min(rowid), max(rowid) FROM " + archive, m_archive);
        if (range.step()) {
            firstRow = range.integer(0);
            lastRow = range.integer(1);
        }
    }
    qint64 copied = 0;
    bool notPlain = false;
    const std::unique_ptr<sqlite::RowFunction> copying =
        m_store->rowFunction("advrestore_copying", [&](RowId row, const RowValues& check) {
            if (!std::holds_alternative<qint64>(check.at(0).value) || std::get<qint64>(check.at(0).value) == 0) {
                notPlain = true;
                throw std::runtime_error("a row that is not plain");
            }
            if (copied % 100 == 0)
                progress(copied, lastRow > firstRow
                                     ? static_cast<double>(row - firstRow) / static_cast<double>(lastRow - firstRow)
                                     : 0.0);
            ++copied;
        });
    sqlite::Statement copy =
        m_store->prepare("INSERT INTO " + m_store->qualifiedName(m_schedule) + " (" + targets + ") SELECT " + values +
                             " FROM " + archive + " AS a WHERE CASE WHEN " + date +
                             " > ?1 THEN advrestore_copying(a.rowid, " + plain + ") ELSE 0 END ORDER BY a.rowid",
                         m_schedule);
    copy.bind(1, cutOff);
    try {
        copy.run();
    } catch (const StoreError&) {
        if (!notPlain)
            throw;
        return -1;
    }
    return copied;
}

qint64 SqliteRunTables::removeRestored(double cutOff, const std::function<void(RowId, const RowValues&)>& removed)
{
    if (!removed)
        return StoreRunTables::removeRestored(cutOff);
    // Each row is handed on as the delete reads it: no second look at the table.
    const Fields& fields = archiveFields();
    qint64 count = 0;
    const std::unique_ptr<sqlite::RowFunction> read =
        m_store->rowFunction("advrestore_gone", [&](RowId row, const RowValues& values) {
            ++count;
            removed(row, values);
        });
    const std::string date = column(m_archive, Date);
    std::string columns = "rowid";
    for (const FieldInfo& field : fields)
        columns += ", " + quoteIdentifier(field.name);
    sqlite::Statement remove =
        m_store->prepare("DELETE FROM " + m_store->qualifiedName(m_archive) + " WHERE CASE WHEN " + date +
                             " > ?1 THEN advrestore_gone(" + columns + ") ELSE 0 END",
                         m_archive);
    remove.bind(1, cutOff);
    remove.run();
    return count;
}

bool SqliteRunTables::scheduleSchemaAnswers(const char* question, int field)
{
    sqlite::Statement statement = m_store->prepare(question, m_schedule);
    statement.bind(1, m_store->tableName(m_schedule));
    statement.bind(2, m_store->schemaName(m_schedule));
    statement.bind(3, assignmentFieldNames()[static_cast<std::size_t>(field)]);
    return statement.step() && statement.integer(0) != 0;
}

bool SqliteRunTables::numbersMustStayUnique()
{
    if (!m_numbersUnique) {
        scheduleFields();
        // A unique index or constraint over FNumber, which NULL may pass for a moment: SQLite
        // counts no two blanks as equal. Under NOT NULL the numbers change in one step.
        m_numbersUnique = scheduleSchemaAnswers(
            "SELECT EXISTS (SELECT 1 FROM pragma_index_list(?1, ?2) AS l, pragma_index_info(l.name, ?2) AS i "
            "WHERE l.\"unique\" = 1 AND i.name = ?3 COLLATE NOCASE) AND NOT EXISTS (SELECT 1 FROM "
            "pragma_table_info(?1, ?2) WHERE name = ?3 COLLATE NOCASE AND \"notnull\")",
            Number);
    }
    return *m_numbersUnique;
}

std::vector<ScheduleDate> SqliteRunTables::scheduleDates()
{
    scheduleFields();
    const std::string date = column(m_schedule, Date);
    const std::string table = m_store->qualifiedName(m_schedule);
    // An index that starts with FDate gives the dates with their counts without a sort; without
    // one, they are counted in one pass over the rows.
    const bool byIndex =
        scheduleSchemaAnswers("SELECT EXISTS (SELECT 1 FROM pragma_index_list(?1, ?2) AS l, "
                              "pragma_index_info(l.name, ?2) AS i WHERE NOT l.partial AND i.seqno = 0 AND "
                              "i.name = ?3 COLLATE NOCASE)",
                              Date);
    sqlite::Statement dates =
        m_store->prepare(byIndex ? "SELECT " + date + ", COUNT(*) FROM " + table + " GROUP BY " + date
                                 : "SELECT " + date + ", 1 FROM " + table,
                         m_schedule);
    DateCounter counter;
    while (dates.step())
        counter.add(dates.value(0), m_schedule, dates.integer(1));
    return counter.dates();
}

void SqliteRunTables::begin()
{
    StoreRunTables::begin();
    sqlite::Statement last =
        m_store->prepare("SELECT max(rowid) FROM " + m_store->qualifiedName(m_schedule), m_schedule);
    m_lastRowBefore = last.step() ? last.integer(0) : 0;
}

std::vector<RowId> SqliteRunTables::appendedRows()
{
    std::vector<RowId> rows;
    sqlite::Statement added = m_store->prepare(
        "SELECT rowid FROM " + m_store->qualifiedName(m_schedule) + " WHERE rowid > ? ORDER BY rowid", m_schedule);
    added.bind(1, m_lastRowBefore.value_or(0));
    while (added.step())
        rows.push_back(added.integer(0));
    return rows;
}

void SqliteRunTables::scanSchedule(const ScheduleVisit& visit)
{
    const Fields& fields = scheduleFields();
    std::string columns = "rowid";
    for (int field = 0; field < AssignmentFieldCount; ++field)
        columns += ", " + column(m_schedule, field);
    const std::vector<int> others = otherFields(fields);
    for (const int field : others)
        columns += ", " + quoteIdentifier(fields[static_cast<std::size_t>(field)].name);
    sqlite::Statement rows = m_store->prepare(
        "SELECT " + columns + " FROM " + m_store->qualifiedName(m_schedule) + " ORDER BY rowid", m_schedule);
    AssignmentValues values;
    OtherFieldsHash hash;
    const int otherCount = static_cast<int>(others.size());
    // A schedule has few distinct names: each is made once from its bytes and then shared.
    constexpr std::size_t MostNames = 65536;
    constexpr qsizetype LongestName = 1024;
    std::unordered_map<quint64, std::pair<QByteArray, QString>> names;
    while (rows.step()) {
        for (int field = 0; field < AssignmentFieldCount; ++field) {
            const auto bytes = field == Name ? rows.textBytes(field + 1) : std::nullopt;
            if (!bytes) {
                values[static_cast<std::size_t>(field)] = rows.value(field + 1);
                continue;
            }
            const quint64 key = hash64(bytes->data(), static_cast<std::size_t>(bytes->size()));
            const auto known = names.find(key);
            if (known != names.end() && known->second.first == *bytes) {
                values[Name] = known->second.second;
                continue;
            }
            QString name = QString::fromUtf8(*bytes);
            if (known == names.end() && names.size() < MostNames && bytes->size() <= LongestName)
                names.emplace(key, std::pair{bytes->toByteArray(), name});
            values[Name] = std::move(name);
        }
        hash.clear();
        for (int other = 0; other < otherCount; ++other)
            rows.appendStored(1 + AssignmentFieldCount + other, hash.bytes());
        visit(rows.integer(0), values, hash.value());
    }
}

void SqliteRunTables::beginWriting()
{
    // Each page the changes meet is read, journalled and written once; where the cache holds
    // fewer of them, pages go out and come back in between, each a system call (a costly one
    // under wine). The rows the run held are gone by now, and their memory serves here.
    m_store->setCache(m_schedule, WriteCacheKib);
}

void SqliteRunTables::apply(const ChangeBatch& batch)
{
    if (!m_remove) {
        const Fields& fields = scheduleFields();
        const std::string table = m_store->qualifiedName(m_schedule);
        m_remove = m_store->prepare("DELETE FROM " + table + " WHERE rowid = ?", m_schedule);
        m_renumber = m_store->prepare("UPDATE " + table + " SET " + column(m_schedule, Number) + " = ? WHERE rowid = ?",
                                      m_schedule);
        m_nameWidth = fields[static_cast<std::size_t>(*findField(fields, assignmentFieldNames()[Name]))].width;
    }
    using Kind = ChangeBatch::Change::Kind;
    for (const ChangeBatch::Change& change : batch.changes) {
        sqlite::Statement* statement = nullptr;
        switch (change.kind) {
        case Kind::Remove:
            statement = m_removedRows ? &m_removeReading : &m_remove;
            statement->bind(1, change.row);
            break;
        case Kind::Renumber:
            statement = &m_renumber;
            statement->bind(1, change.value);
            statement->bind(2, change.row);
            break;
        case Kind::Park:
            statement = &m_renumber;
            statement->bind(1, nullptr);
            statement->bind(2, change.row);
            break;
        case Kind::Rewrite: {
            // One statement for each set of fields: a field not written keeps its index entries.
            sqlite::Statement& rewrite = m_rewrites[change.fields];
            if (!rewrite) {
                std::string set;
                for (int field = 0; field < AssignmentFieldCount; ++field)
                    if (change.fields & fieldBit(field))
                        set += (set.empty() ? "" : ", ") + column(m_schedule, field) + " = ?";
                rewrite = m_store->prepare(
                    "UPDATE " + m_store->qualifiedName(m_schedule) + " SET " + set + " WHERE rowid = ?", m_schedule);
            }
            statement = &rewrite;
            const AdAssignment& r = batch.rewrites[static_cast<std::size_t>(change.value)];
            const AssignmentValues values = valuesOf(r);
            int parameter = 1;
            for (int field = 0; field < AssignmentFieldCount; ++field) {
                if (!(change.fields & fieldBit(field)))
                    continue;
                if (field == Name && m_nameWidth > 0)
                    statement->bind(parameter++, Value(leftChars(r.FName, m_nameWidth)));
                else
                    statement->bind(parameter++, values[static_cast<std::size_t>(field)]);
            }
            statement->bind(parameter, change.row);
            break;
        }
        }
        sqlite::ResetWhenDone reset(*statement);
        statement->run();
    }
}

} // namespace advrestore
