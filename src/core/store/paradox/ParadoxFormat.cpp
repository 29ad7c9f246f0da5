#include "ParadoxFormat.h"

#include "BlockReader.h"
#include "ParadoxBytes.h"
#include "ParadoxRunTables.h"
#include "ParadoxStore.h"
#include "ParadoxTable.h"
#include "SecondaryIndex.h"
#include "SwapJournal.h"
#include "TableCommit.h"
#include "platform/Platform.h"
#include "store/StoreError.h"
#include "store/StoreRunTables.h"
#include "store/TableFormat.h"
#include "text/TextRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

namespace advrestore::paradox {

namespace {

// A table the run can stream block by block: one that only loses rows, whose order stays; one
// without a primary key; or one keyed on its autoincrement field alone whose counter is past
// every key, so that the rows a run adds go after the rows it has, in key order as they come. A
// table that cannot be read goes to the general store, which says what is wrong with it.
bool streamable(const QString& path, bool gainsRows)
{
    QFile file(path);
    if (!openTableFile(file))
        return false;
    try {
        const BlockReader reader(file, path);
        const TableDescription& table = reader.description();
        if (table.kind() != TableDescription::Kind::Table)
            return false;
        if (!table.keyed() || !gainsRows)
            return true;
        if (table.keyFields() != 1 || table.field(0).type != '+')
            return false;
        if (reader.rows() == 0)
            return true;
        char key[4];
        if (!file.seek(reader.recordOffset(reader.rows() - 1)) || file.read(key, 4) != 4)
            return false;
        const std::optional<qint64> last = readInt(key, 4);
        return last && *last <= table.autoIncrement();
    } catch (const StoreError&) {
        return false;
    }
}

QString typeText(const Field& field)
{
    const QChar letter = QLatin1Char(field.type);
    switch (field.type) {
    case 'A':
    case 'M':
    case 'F':
    case 'B':
    case 'O':
    case 'G':
    case 'Y':
        return letter + QString::number(field.size);
    case '#':
        return letter + QString::number(field.digits);
    default:
        return letter;
    }
}

class ParadoxReader : public TableReader
{
public:
    // From the one opening of the file: a run that replaces the table meanwhile does not mix in its
    // rows.
    ParadoxReader(const QString& path, int codePage) : m_file(path)
    {
        if (!openTableFile(m_file))
            throw tableFileUnreadableError(path);
        m_table.emplace(m_file, path, codePage);
        m_codec.emplace(m_table->sharedDescription());
    }

    QStringList fieldNames() const override
    {
        QStringList names;
        for (const auto& field : m_table->description().fields())
            names << field.name;
        return names;
    }

    QStringList typeNames() const override
    {
        QStringList types;
        for (const auto& field : m_table->description().fields())
            types << typeText(field);
        return types;
    }

    qint64 rowCount() override { return m_table->rows(); }

    void readRows(const std::function<void(const Texts&)>& visit) override
    {
        const int fieldCount = static_cast<int>(m_table->description().fields().size());
        Texts values(static_cast<std::size_t>(fieldCount));
        m_table->readRecords(m_file, [&](qint64 row, const char* record) {
            for (int field = 0; field < fieldCount; ++field) {
                QString text = m_codec->dumpText(record, field, row);
                // A blank value is the only empty text of a Paradox table.
                values[static_cast<std::size_t>(field)] =
                    text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
            }
            visit(values);
        });
    }

private:
    QFile m_file;
    std::optional<BlockReader> m_table;
    std::optional<RecordCodec> m_codec;
};

// Built in memory from an empty table, then written whole beside its place and renamed into it.
class ParadoxWriter : public TableWriter
{
public:
    ParadoxWriter(const QString& path, const std::vector<NewField>& fields, qint64 rows, NewIndexes indexes)
        : m_path(path), m_indexes(std::move(indexes))
    {
        for (const NewField& field : fields) {
            m_fields.push_back(
                {field.name, typeLetter(field.type), field.type == NewField::Type::Text ? field.width : 0, 0, 0});
            if (field.type != NewField::Type::Identity)
                m_written.push_back(static_cast<int>(m_fields.size()) - 1);
        }
        // 4 KB blocks, as the engine makes them by default, unless the rows would need more blocks
        // than a table can have.
        const int recordSize = ParadoxTable::createdRecordSize(m_fields);
        int blockKb = 4;
        while (blockKb < 32 && rows / ((blockKb * 1024 - 6) / recordSize) + 1 > 65535)
            blockKb *= 2;
        if (!m_scratch.isValid())
            throw StoreError(QCoreApplication::translate("Store", "Cannot create a temporary folder for %1")
                                 .arg(QDir::toNativeSeparators(path)));
        const QString empty = QDir(m_scratch.path()).filePath(QFileInfo(path).fileName());
        ParadoxTable::create(empty, m_fields, 1251, blockKb, m_indexes.keyFields);
        m_table.emplace(ParadoxTable::load(empty));
    }

    void append(const std::vector<Value>& values) override
    {
        const qint64 row = m_table->appendRow();
        for (std::size_t i = 0; i < values.size() && i < m_written.size(); ++i) {
            const int field = m_written[i];
            const ParadoxTable::Field& described = m_fields[static_cast<std::size_t>(field)];
            if (described.type == 'A' && std::holds_alternative<QString>(values[i]))
                m_table->setValue(row, field, leftChars(std::get<QString>(values[i]), described.size));
            else
                m_table->setValue(row, field, values[i]);
        }
    }

    void finish() override
    {
        // The new table replaces the old one with its primary index; what else belonged to the old
        // one (its secondary indexes) goes.
        const QString absolute = QFileInfo(m_path).absoluteFilePath();
        const QString temp = SwapJournal::tempNameFor(absolute);
        const QString indexTemp = m_indexes.keyFields ? SwapJournal::tempNameFor(absolute) : QString();
        try {
            m_table->save(temp, indexTemp, true);
        } catch (const StoreError&) {
            QFile::remove(temp);
            QFile::remove(indexTemp);
            throw;
        }
        for (const QString& index : secondaryIndexFiles(m_path))
            for (const QString& file : {index, TableDescription::indexTreePath(index)})
                if (QFile::exists(file) && !QFile::remove(file))
                    throw cannotWriteError(
                        file, QCoreApplication::translate("Store", "the old table's index cannot be removed"));
        const QString primary =
            m_indexes.keyFields
                ? QFileInfo(m_path).dir().filePath(QFileInfo(m_path).completeBaseName() + QStringLiteral(".PX"))
                : QString();
        for (const auto& [made, final] : {std::pair{temp, m_path}, std::pair{indexTemp, primary}}) {
            if (made.isEmpty())
                continue;
            const QString error = platform::replaceFile(made, final);
            if (!error.isEmpty()) {
                QFile::remove(made);
                throw cannotWriteError(final, error);
            }
        }
        for (const NewIndexes::Index& index : m_indexes.secondary) {
            IndexShape shape;
            for (const QString& name : index.fields) {
                const auto at = std::find_if(m_fields.begin(), m_fields.end(), [&](const Field& f) {
                    return f.name.compare(name, Qt::CaseInsensitive) == 0;
                });
                if (at == m_fields.end())
                    throw fieldNotFoundError(name, m_path);
                shape.fields.push_back(static_cast<int>(at - m_fields.begin()));
            }
            shape.caseless = index.caseless;
            shape.descending = index.descending;
            shape.name = index.name;
            createSecondaryIndex(m_path, shape);
        }
    }

private:
    static char typeLetter(NewField::Type type)
    {
        switch (type) {
        case NewField::Type::Identity:
            return '+';
        case NewField::Type::Integer:
            return 'I';
        case NewField::Type::Text:
            return 'A';
        case NewField::Type::Date:
            return 'D';
        case NewField::Type::Time:
            break;
        }
        return 'T';
    }

    QString m_path;
    NewIndexes m_indexes;
    QTemporaryDir m_scratch;
    std::vector<ParadoxTable::Field> m_fields;
    std::vector<int> m_written; // the fields append() is given, in its order
    std::optional<ParadoxTable> m_table;
};

} // namespace

std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access,
                                         const StoreHooks& hooks)
{
    // Tables whose rows keep their order are streamed block by block (the archive only loses
    // rows); any other keyed table is put in key order by the general store, in memory.
    if (streamable(schedulePath, true) && streamable(archivePath, false))
        return std::make_unique<ParadoxRunTables>(schedulePath, archivePath, access, hooks);
    return std::make_unique<StoreRunTables<ParadoxStore>>(std::make_unique<ParadoxStore>(access, hooks), schedulePath,
                                                          archivePath, true);
}

std::unique_ptr<UndoTables> openTablesToUndo(const QString& schedulePath, const QString& archivePath)
{
    // Both tables gain rows at the places they had: streamed where the rows keep their order.
    if (streamable(schedulePath, true) && streamable(archivePath, true))
        return std::make_unique<ParadoxRunTables>(schedulePath, archivePath, StoreAccess::ReadWrite);
    return std::make_unique<StoreRunTables<ParadoxStore>>(std::make_unique<ParadoxStore>(StoreAccess::ReadWrite),
                                                          schedulePath, archivePath, true);
}

std::unique_ptr<TableReader> openReader(const QString& path, int codePage)
{
    // A commit that a crash interrupted is completed first when no writer is at work.
    completeSwapForReading(QFileInfo(path).absolutePath());
    return std::make_unique<ParadoxReader>(path, codePage);
}

void completeUnfinishedChange(const QString& folder)
{
    completeSwapForReading(QFileInfo(folder).absoluteFilePath());
}

std::unique_ptr<TableWriter> createTable(const QString& path, const std::vector<NewField>& fields, qint64 rows,
                                         const NewIndexes& indexes)
{
    return std::make_unique<ParadoxWriter>(path, fields, rows, indexes);
}

} // namespace advrestore::paradox
