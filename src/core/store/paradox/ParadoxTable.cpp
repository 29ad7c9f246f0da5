#include "ParadoxTable.h"

#include "BlockReader.h"
#include "BlockWriter.h"
#include "ParadoxBytes.h"
#include "PrimaryIndex.h"
#include "SecondaryIndex.h"
#include "ValidityChecks.h"
#include "WritePolicy.h"
#include "store/StoreError.h"
#include "store/TableFormat.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace advrestore {

using namespace paradox;

ParadoxTable ParadoxTable::load(const QString& path, int codePage)
{
    QFile file(path);
    if (!openTableFile(file))
        throw tableFileUnreadableError(path);
    return load(file, path, codePage);
}

ParadoxTable ParadoxTable::load(QIODevice& device, const QString& path, int codePage)
{
    const BlockReader reader(device, path, codePage);
    ParadoxTable table;
    table.m_description = reader.sharedDescription();
    table.m_codec = std::make_unique<RecordCodec>(table.m_description);
    table.m_autoInc = table.m_description->autoIncrement();
    // The blocks as they lie in the file, read once: the records stay where they were read.
    table.m_records.reserve(table.m_description->fileSize());
    table.m_rows.reserve(static_cast<std::size_t>(reader.rows()));
    BlockReader::Stream stream(reader, device, &table.m_records);
    while (stream.next())
        table.m_rows.push_back(stream.keptAt());
    table.m_liveRows = reader.rows();
    return table;
}

char* ParadoxTable::mutableRecord(qint64 row)
{
    m_changed = true;
    return m_records.data() + m_rows[static_cast<std::size_t>(row)];
}

qint64 ParadoxTable::appendRow()
{
    m_rows.push_back(m_records.size());
    m_records.append(QByteArray(m_description->recordSize(), '\0'));
    ++m_liveRows;
    m_changed = true;
    const qint64 row = static_cast<qint64>(m_rows.size()) - 1;
    m_codec->numberNew(mutableRecord(row), row, m_autoInc);
    return row;
}

void ParadoxTable::placeLastRows(const std::vector<qint64>& positions)
{
    const std::size_t placed = std::min(positions.size(), m_rows.size());
    const std::size_t others = m_rows.size() - placed;
    std::vector<qint64> rows;
    rows.reserve(m_rows.size());
    std::size_t next = 0; // of the placed rows
    qint64 live = 0;      // live rows put so far
    const auto placeDue = [&] {
        while (next < placed && positions[next] <= live) {
            rows.push_back(m_rows[others + next++]);
            ++live;
        }
    };
    for (std::size_t slot = 0; slot < others; ++slot) {
        if (m_rows[slot] >= 0)
            placeDue();
        rows.push_back(m_rows[slot]);
        if (m_rows[slot] >= 0)
            ++live;
    }
    while (next < placed)
        rows.push_back(m_rows[others + next++]);
    m_rows = std::move(rows);
    m_changed = true;
}

void ParadoxTable::removeRow(qint64 row)
{
    if (m_rows[static_cast<std::size_t>(row)] < 0)
        return;
    m_codec->releaseBlobs(record(row));
    m_rows[static_cast<std::size_t>(row)] = -1;
    --m_liveRows;
    m_changed = true;
}

void ParadoxTable::checkKeys() const
{
    if (!keyed())
        return;
    std::vector<qint64> live;
    live.reserve(static_cast<std::size_t>(m_liveRows));
    for (qint64 row = 0; row < rowSlots(); ++row)
        if (!deleted(row))
            live.push_back(row);
    const TableDescription& table = *m_description;
    PrimaryIndexBuilder::requireRoomFor(table, static_cast<qint64>(live.size()));
    std::stable_sort(live.begin(), live.end(),
                     [this](qint64 a, qint64 b) { return m_codec->compareKeys(record(a), record(b)) < 0; });
    for (std::size_t i = 1; i < live.size(); ++i) {
        if (m_codec->compareKeys(record(live[i - 1]), record(live[i])) != 0)
            continue;
        QStringList key;
        for (int field = 0; field < table.keyFields(); ++field)
            key << table.field(field).name + QStringLiteral(" = ") + dumpText(live[i], field);
        throw keyViolationError(path(), key.join(QStringLiteral(", ")));
    }
}

std::vector<qint64> ParadoxTable::placesAfterSave() const
{
    std::vector<qint64> live;
    for (qint64 row = 0; row < rowSlots(); ++row)
        if (!deleted(row))
            live.push_back(row);
    // As save() orders them: by key, equal keys in their order.
    if (keyed())
        std::stable_sort(live.begin(), live.end(),
                         [&](qint64 a, qint64 b) { return m_codec->compareKeys(record(a), record(b)) < 0; });
    std::vector<qint64> places(static_cast<std::size_t>(rowSlots()), -1);
    for (std::size_t place = 0; place < live.size(); ++place)
        places[static_cast<std::size_t>(live[place])] = static_cast<qint64>(place);
    return places;
}

void ParadoxTable::putBack(qint64 row, int field, const Value& value)
{
    m_codec->putBack(mutableRecord(row), field, value, row);
}

void ParadoxTable::fillDefaults(qint64 row, const paradox::ValidityChecks& checks)
{
    checks.fillDefaults(*m_codec, mutableRecord(row));
}

paradox::ValidityChecks ParadoxTable::checkWritable() const
{
    return paradox::checkWritable(*m_description);
}

bool ParadoxTable::save(const QString& dbPath, const QString& pxPath, bool newFiles,
                        const std::vector<SecondaryIndexFiles>& secondary) const
{
    std::vector<qint64> live;
    live.reserve(static_cast<std::size_t>(m_liveRows));
    for (qint64 offset : m_rows) {
        if (offset >= 0)
            live.push_back(offset);
    }
    const char* records = m_records.constData();
    // A keyed table keeps its records in key order; equal keys keep their order.
    if (keyed()) {
        std::stable_sort(live.begin(), live.end(),
                         [&](qint64 a, qint64 b) { return m_codec->compareKeys(records + a, records + b) < 0; });
    }
    BlockWriter writer(*m_description, dbPath, static_cast<qint64>(live.size()), m_autoInc, newFiles);
    PrimaryIndexBuilder primary(*m_description);
    if (keyed())
        writer.addIndex(primary);
    std::vector<std::unique_ptr<SecondaryIndexBuilder>> indexes;
    for (const SecondaryIndexFiles& files : secondary) {
        writer.addIndex(*indexes.emplace_back(std::make_unique<SecondaryIndexBuilder>(*m_description, files.index)));
        indexes.back()->reserve(static_cast<qint64>(live.size()));
    }
    for (qint64 offset : live)
        writer.add(records + offset);
    writer.finish();
    for (std::size_t i = 0; i < indexes.size(); ++i)
        indexes[i]->write(secondary[i].newIndex, secondary[i].newTree, newFiles);
    if (primaryIndexPath().isEmpty())
        return false;
    primary.write(pxPath, newFiles);
    return true;
}

} // namespace advrestore
