#include "PrimaryIndex.h"

#include "ParadoxBytes.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace advrestore::paradox {

int PrimaryIndexBuilder::entriesPerBlock(int blockSize, int entrySize)
{
    // One entry less than a block has room for, as the blocks of the engine's own indexes hold
    // (zakazky.PX: 203 of 204, zakazky.YG0: 32 of 33), leaving room for an insert without a
    // split; a block with room for two takes two.
    const int room = (blockSize - TableDescription::BlockHeaderSize) / entrySize;
    return room > 2 ? room - 1 : room;
}

void PrimaryIndexBuilder::requireRoomFor(const TableDescription& table, qint64 rows)
{
    if (!table.keyed())
        return;
    // The index's blocks are those of its own header, or the table's for an index yet to be made.
    int indexBlockSize = table.blockSize();
    QFile index(table.primaryIndexPath());
    if (index.open(QIODevice::ReadOnly)) {
        const QByteArray head = index.read(BlockKbAt + 1);
        if (head.size() == BlockKbAt + 1 && head[BlockKbAt] != 0)
            indexBlockSize = static_cast<quint8>(head[BlockKbAt]) * 1024;
    }
    const int keySize = table.keySize();
    const qint64 limit = rowLimit(table, keySize, indexBlockSize);
    if (rows > limit)
        throw unsupportedError(
            table.path(),
            QCoreApplication::translate(
                "Store", "a keyed table of %1-byte records in %2 KB blocks, with a %3-byte key in index blocks "
                         "of %4 KB, holds at most %5 records: its primary index counts at most 32,767 "
                         "records under an entry and has at most 65,535 data blocks. This change would "
                         "give it %6; nothing was written")
                .arg(table.recordSize())
                .arg(table.blockSize() / 1024)
                .arg(keySize)
                .arg(indexBlockSize / 1024)
                .arg(limit)
                .arg(rows));
}

qint64 PrimaryIndexBuilder::rowLimit(const TableDescription& table, int keySize, int indexBlockSize)
{
    // A data block is one entry of the index's lowest level, counting its records; an entry of a
    // level above counts the records under the index block it stands for, at most 32,767 (the
    // engine reads the count as a signed 16-bit number). A level's blocks take entriesPerBlock()
    // entries and keep the count under that cap, so once an entry counts more than half the cap no
    // two of them merge again: the level above that must be the root, one block of entries.
    constexpr qint64 MaxCount = 32767;
    const qint64 perDataBlock = table.recordsPerBlock();
    const qint64 perIndexBlock = entriesPerBlock(indexBlockSize, keySize + 6);
    qint64 underEntry = perDataBlock;
    for (;;) {
        const qint64 merged = std::min(perIndexBlock, MaxCount / underEntry);
        if (merged < 2)
            break;
        underEntry *= merged;
    }
    return std::min(qint64{65535} * perDataBlock, perIndexBlock * underEntry);
}

void PrimaryIndexBuilder::addBlock(int number, const char* first, int count)
{
    m_firstKeys.emplace_back(first, m_table.keySize());
    m_blocks.push_back(number);
    m_counts.push_back(count);
}

void PrimaryIndexBuilder::write(const QString& path, bool newFile) const
{
    const QByteArray px = build();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | (newFile ? QIODevice::NewOnly : QIODevice::Truncate)) ||
        file.write(px) != px.size() || !file.flush())
        writeFailed(file);
}

QByteArray PrimaryIndexBuilder::newHeader() const
{
    // As the engine's own: the table's header up to the field list, with the index's record and
    // header size, file type 1, the key fields counted as its fields and none as its key; then
    // the type and size of each key field, a pointer slot and the index's own file name. Version
    // 3 headers end there; later ones fill 2 KB.
    const int keyFields = m_table.keyFields();
    const bool old = m_table.version() < 5;
    const int nameSize = m_table.version() >= 0x0C ? 261 : 79;
    const int used = 0x58 + 2 * keyFields + 4 + nameSize;
    const int headerSize = old ? used : (used + 0x7FF) / 0x800 * 0x800;
    QByteArray out(headerSize, '\0');
    char* h = out.data();
    std::memcpy(h, m_table.header().constData(), 0x58);
    putLe16(h + RecordSizeAt, static_cast<quint32>(m_table.keySize() + 6));
    putLe16(h + HeaderSizeAt, static_cast<quint32>(headerSize));
    // A table's primary index is of type 1; the tree of a secondary index's records of type 4
    // (single-field) or 7 (named), as the notes on real files give them.
    const bool tree = m_table.kind() == TableDescription::Kind::SecondaryIndex;
    const int indexType = static_cast<quint8>(m_table.header()[FileTypeAt]);
    h[FileTypeAt] = static_cast<char>(!tree ? 1 : indexType == 3 || indexType == 5 ? 4 : 7);
    std::memset(h + RecordCountAt, 0, static_cast<std::size_t>(IndexRootAt - RecordCountAt));
    putLe16(h + FieldCountAt, static_cast<quint32>(keyFields));
    putLe16(h + KeyFieldsAt, 0);
    std::memset(h + Encryption1At, 0, 4);
    std::memset(h + 0x2A, 0, static_cast<std::size_t>(VersionAt - 0x2A));
    std::memset(h + BlocksAgainAt, 0, static_cast<std::size_t>(0x58 - BlocksAgainAt));
    const int descriptorsAt = old ? 0x58 : 0x78;
    std::memcpy(h + 0x58, m_table.header().constData() + descriptorsAt, static_cast<std::size_t>(2 * keyFields));
    const QByteArray name = QFileInfo(m_table.primaryIndexPath()).fileName().toLatin1().left(nameSize - 1);
    std::memcpy(h + 0x58 + 2 * keyFields + 4, name.constData(), static_cast<std::size_t>(name.size()));
    return out;
}

QByteArray PrimaryIndexBuilder::build() const
{
    // The old index gives the header: its fields, names and settings stay as they were. A table
    // whose index is missing gets a new one.
    QFile file(m_table.primaryIndexPath());
    QByteArray old;
    if (!file.exists()) {
        old = newHeader();
    } else {
        if (!file.open(QIODevice::ReadOnly))
            m_table.fail(QCoreApplication::translate("Store", "cannot read its primary index %1")
                             .arg(QDir::toNativeSeparators(file.fileName())));
        old = file.readAll();
    }
    if (old.size() < 0x58)
        m_table.fail(QCoreApplication::translate("Store", "its primary index %1 is damaged")
                         .arg(QDir::toNativeSeparators(file.fileName())));
    const int headerSize = static_cast<int>(le16(old.constData() + HeaderSizeAt));
    const int recordSize = static_cast<int>(le16(old.constData() + RecordSizeAt));
    const int blockSize = static_cast<quint8>(old[BlockKbAt]) * 1024;
    const int keySize = m_firstKeys.empty() ? recordSize - 6 : static_cast<int>(m_firstKeys.front().size());
    if (headerSize > old.size() || blockSize == 0 || recordSize != keySize + 6)
        m_table.fail(QCoreApplication::translate("Store", "its primary index %1 does not match the table")
                         .arg(QDir::toNativeSeparators(file.fileName())));
    const int perBlock = entriesPerBlock(blockSize, recordSize);
    if (perBlock < 2)
        m_table.fail(QCoreApplication::translate("Store", "its primary index %1 has blocks too small for its entries")
                         .arg(QDir::toNativeSeparators(file.fileName())));

    // The lowest level has an entry per data block: its first key, its number and its record
    // count. Each level above has an entry per index block of the level below, with the records
    // under it, until one block, the root, holds a level. The root is block 1, the levels follow
    // it downwards, and the blocks are chained in that order.
    //
    // A count is a 16-bit field that the engine reads as a signed number, so a block takes no more
    // entries than keep the records under them at 32,767: a tree of partly filled blocks, as the
    // engine's own indexes have after inserts, instead of counts that would read as negative.
    // Block numbers go up to 65,535 and are written as the 16 bits of the number.
    struct Entry
    {
        QByteArray key;
        int block;
        int count;
    };
    struct Level
    {
        std::vector<Entry> entries;
        std::vector<std::size_t> blockStarts; // the first entry of each of its blocks
    };
    constexpr int MaxCount = 32767;
    std::vector<Level> levels(1);
    for (std::size_t i = 0; i < m_firstKeys.size(); ++i) {
        if (m_counts[i] > MaxCount)
            throw unsupportedError(
                m_table.path(),
                QCoreApplication::translate(
                    "Store", "its data blocks hold more than %1 records each, more than its primary index can "
                             "count")
                    .arg(MaxCount));
        levels[0].entries.push_back({m_firstKeys[i], m_blocks[i], m_counts[i]});
    }
    for (;;) {
        Level& level = levels.back();
        const std::vector<Entry>& entries = level.entries;
        if (entries.size() <= static_cast<std::size_t>(perBlock)) {
            level.blockStarts = {0};
            break;
        }
        Level above;
        int inBlock = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (inBlock == 0 || inBlock == perBlock || above.entries.back().count + entries[i].count > MaxCount) {
                level.blockStarts.push_back(i);
                // The block number is set once the blocks of every level are counted.
                above.entries.push_back({entries[i].key, 0, 0});
                inBlock = 0;
            }
            above.entries.back().count += entries[i].count;
            ++inBlock;
        }
        if (above.entries.size() == entries.size())
            throw unsupportedError(
                m_table.path(),
                QCoreApplication::translate(
                    "Store", "its data blocks hold too many records each for a primary index to count them"));
        levels.push_back(std::move(above));
    }
    std::reverse(levels.begin(), levels.end()); // the root first
    std::vector<int> firstBlockOfLevel;
    qint64 blocks = 0;
    for (const Level& level : levels) {
        firstBlockOfLevel.push_back(static_cast<int>(std::min<qint64>(blocks + 1, 65536)));
        blocks += static_cast<qint64>(level.blockStarts.size());
    }
    if (m_firstKeys.empty())
        blocks = 0;
    if (blocks > 65535)
        throw unsupportedError(
            m_table.path(),
            QCoreApplication::translate("Store", "its primary index would need more blocks than a file can have"));
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
        for (std::size_t i = 0; i < levels[l].entries.size(); ++i)
            levels[l].entries[i].block = firstBlockOfLevel[l + 1] + static_cast<int>(i);
    }
    qint64 entriesInAll = 0;
    for (const Level& level : levels)
        entriesInAll += static_cast<qint64>(level.entries.size());

    QByteArray out = old.left(headerSize);
    char* h = out.data();
    putLe32(h + RecordCountAt, static_cast<quint32>(m_firstKeys.empty() ? 0 : entriesInAll));
    putLe16(h + BlocksUsedAt, static_cast<quint32>(blocks));
    putLe16(h + FileBlocksAt, static_cast<quint32>(blocks));
    putLe16(h + BlocksAgainAt, static_cast<quint32>(blocks));
    putLe16(h + FirstBlockAt, blocks ? 1 : 0);
    putLe16(h + LastBlockAt, static_cast<quint32>(blocks));
    // The root is block 1, also in an index without blocks, as the engine writes it.
    putLe16(h + IndexRootAt, 1);
    h[IndexLevelsAt] = static_cast<char>(m_firstKeys.empty() ? 0 : levels.size());
    // Byte 0x49 is left as the index had it: real indexes hold other values there than the level
    // count, and what it means is not published. A new index gets the level count, as the byte
    // holds in the three real indexes of the samples.
    if (!file.exists())
        h[IndexLevelsOrOtherAt] = h[IndexLevelsAt];
    int number = 0;
    for (const Level& level : levels) {
        for (std::size_t b = 0; blocks && b < level.blockStarts.size(); ++b) {
            ++number;
            const std::size_t first = level.blockStarts[b];
            const std::size_t end = b + 1 < level.blockStarts.size() ? level.blockStarts[b + 1] : level.entries.size();
            const int count = static_cast<int>(end - first);
            QByteArray block(blockSize, '\0');
            char* b0 = block.data();
            putLe16(b0, number < blocks ? static_cast<quint32>(number + 1) : 0);
            putLe16(b0 + 2, static_cast<quint32>(number - 1));
            putLe16(b0 + 4, static_cast<quint32>((count - 1) * recordSize));
            for (int i = 0; i < count; ++i) {
                const Entry& entry = level.entries[first + static_cast<std::size_t>(i)];
                char* at = b0 + TableDescription::BlockHeaderSize + i * recordSize;
                std::memcpy(at, entry.key.constData(), static_cast<std::size_t>(keySize));
                writeInt(at + keySize, 2, entry.block);
                writeInt(at + keySize + 2, 2, entry.count);
                writeInt(at + keySize + 4, 2, 0);
            }
            out += block;
        }
    }
    return out;
}

} // namespace advrestore::paradox
