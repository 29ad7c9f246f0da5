#include "ParadoxFormat.h"

#include "ParadoxRunTables.h"
#include "ParadoxStore.h"
#include "ParadoxTable.h"
#include "store/StoreRunTables.h"

#include <QFile>
#include <QFileInfo>

namespace advrestore::paradox {

namespace {

// A table without a primary key, as its header's file type says.
bool unkeyed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(6);
    return head.size() == 6 && head[4] == 2;
}

QString typeText(const ParadoxTable::Field& field)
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
    ParadoxReader(const QString& path, int codePage)
        // From the one opening of the file: a run that replaces the table meanwhile does not mix
        // in its rows.
        : m_table(ParadoxTable::loadHeader(path, codePage, ParadoxTable::FileHeld::Yes))
    {
    }

    QStringList fieldNames() const override
    {
        QStringList names;
        for (const auto& field : m_table.paradoxFields())
            names << field.name;
        return names;
    }

    QStringList typeNames() const override
    {
        QStringList types;
        for (const auto& field : m_table.paradoxFields())
            types << typeText(field);
        return types;
    }

    void readRows(const std::function<void(const Texts&)>& visit) override
    {
        const int fieldCount = static_cast<int>(m_table.paradoxFields().size());
        Texts values(static_cast<std::size_t>(fieldCount));
        m_table.readRecords([&](qint64 row, const char* record) {
            for (int field = 0; field < fieldCount; ++field) {
                QString text = m_table.dumpTextIn(record, field, row);
                // A blank value is the only empty text of a Paradox table.
                values[static_cast<std::size_t>(field)] =
                    text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
            }
            visit(values);
        });
    }

private:
    ParadoxTable m_table;
};

} // namespace

std::unique_ptr<RunTables> openRunTables(const QString& schedulePath, const QString& archivePath, StoreAccess access)
{
    // Tables without a key are streamed block by block; a keyed table is kept in key order, which
    // the general store does in memory.
    if (unkeyed(schedulePath) && unkeyed(archivePath))
        return std::make_unique<ParadoxRunTables>(schedulePath, archivePath, access);
    return std::make_unique<StoreRunTables>(std::make_unique<ParadoxStore>(access), schedulePath, archivePath, true);
}

std::unique_ptr<TableStore> openStore(StoreAccess access)
{
    return std::make_unique<ParadoxStore>(access);
}

std::unique_ptr<TableReader> openReader(const QString& path, int codePage)
{
    // A commit that a crash interrupted is completed first when no writer is at work.
    ParadoxStore::recoverForReading(QFileInfo(path).absoluteFilePath());
    return std::make_unique<ParadoxReader>(path, codePage);
}

} // namespace advrestore::paradox
