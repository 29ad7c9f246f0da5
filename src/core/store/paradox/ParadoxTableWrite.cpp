/*
 * Writes a table's live rows back out as a data file of fixed-size blocks and, for a keyed table,
 * a primary index over those blocks. save gathers the rows, sorts them by key when the table is
 * keyed, and streams them through BlockWriter. For a keyed table, BlockWriter's per-block callback
 * collects each block's first key and record count for buildPrimaryIndex. headerFor and fillBlock
 * build the file header and each block's header from the record count, with blocks numbered from
 * 1.
 */
#include "ParadoxTable.h"

#include "BlockWriter.h"
#include "ParadoxBytes.h"
#include "platform/Platform.h"
#include "store/StoreError.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace advrestore {

using namespace paradox;

int ParadoxTable::recordsPerBlock() const
{
    // Each block loses BlockHeaderSize bytes to its header. The rest holds whole records, and any
    // remainder is left unused.
    return (m_blockSize - BlockHeaderSize) / m_recordSize;
}

qint64 ParadoxTable::blocksFor(qint64 records) const
{
    const int perBlock = recordsPerBlock();
    // This rounds up: 10 records at 4 per block need (10 + 3) / 4 = 3 blocks. The header stores
    // block counts in 16 bits, hence the cap of 65535.
    const qint64 blocks = (records + perBlock - 1) / perBlock;
    if (blocks > 65535)
        throw unsupportedError(m_path,
                               QStringLiteral("%1 records need more blocks than a table of %2 KB blocks can have")
                                   .arg(records)
                                   .arg(m_blockSize / 1024));
    return blocks;
}

QByteArray ParadoxTable::headerFor(qint64 records) const
{
    const qint64 blocks = blocksFor(records);
    QByteArray header = m_header;
    char* h = header.data();
    putLe32(h + RecordCountAt, static_cast<quint32>(records));
    putLe16(h + BlocksUsedAt, static_cast<quint32>(blocks));
    putLe16(h + FileBlocksAt, static_cast<quint32>(blocks));
    putLe16(h + BlocksAgainAt, static_cast<quint32>(blocks));
    // Blocks are numbered from 1, so an empty table gets 0 as both its first and its last block.
    putLe16(h + FirstBlockAt, blocks ? 1 : 0);
    putLe16(h + LastBlockAt, static_cast<quint32>(blocks));
    putLe32(h + AutoIncAt, static_cast<quint32>(m_autoInc));
    putLe16(h + FirstFreeBlockAt, 0);
    return header;
}

void ParadoxTable::fillBlock(char* block, qint64 index, qint64 blocks, int count) const
{
    std::memset(block, 0, static_cast<std::size_t>(m_blockSize));
    // The block header chains the blocks together. It holds the next block's 1-based number (0 for
    // the last block), then the previous block's number (0 for the first), then the byte offset of
    // the last record. Example: 3 records of 20 bytes give an offset of 40.
    putLe16(block, index + 1 < blocks ? static_cast<quint32>(index + 2) : 0);
    putLe16(block + 2, static_cast<quint32>(index));
    putLe16(block + 4, static_cast<quint32>((count - 1) * m_recordSize));
}

bool ParadoxTable::save(const QString& dbPath, const QString& pxPath, bool newFiles) const
{
    std::vector<qint64> live;
    live.reserve(static_cast<std::size_t>(m_liveRows));
    // Only rows with a non-negative offset are written; the others are skipped.
    for (qint64 offset : m_rows) {
        if (offset >= 0)
            live.push_back(offset);
    }
    // A keyed table keeps its records in key order; equal keys keep their order.
    if (keyed()) {
        std::stable_sort(live.begin(), live.end(),
                         [this](qint64 a, qint64 b) { return compareKeys(at(a), at(b)) < 0; });
    }
    std::vector<QByteArray> firstKeys;
    std::vector<int> counts;
    int keySize = 0;
    // The key is made of the leading m_keyFields fields, so its size in bytes is the sum of their
    // widths.
    for (int i = 0; i < m_keyFields; ++i)
        keySize += m_fields[static_cast<std::size_t>(i)].size;
    BlockWriter writer(*this, dbPath, static_cast<qint64>(live.size()), newFiles);
    if (keyed()) {
        writer.onBlock([&](const char* first, int count) {
            firstKeys.emplace_back(first, keySize);
            counts.push_back(count);
        });
    }
    for (qint64 offset : live)
        writer.add(at(offset));
    writer.finish();
    const QString index = primaryIndexPath();
    // When this returns false, the data file has already been written and no index file is
    // written.
    if (index.isEmpty())
        return false;
    const QByteArray px = buildPrimaryIndex(firstKeys, counts);
    QFile pxFile(pxPath);
    // With newFiles set, an existing index file makes the open fail, and writeFailed reports that
    // failure.
    if (!pxFile.open(QIODevice::WriteOnly | (newFiles ? QIODevice::NewOnly : QIODevice::Truncate)) ||
        pxFile.write(px) != px.size() || !pxFile.flush())
        writeFailed(pxFile);
    return true;
}

} // namespace advrestore
