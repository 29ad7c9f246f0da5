#include "ParadoxTable.h"

#include "ParadoxBytes.h"
#include "SortOrder.h"
#include "store/StoreError.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace advrestore {

using namespace paradox;

QString ParadoxTable::primaryIndexPath() const
{
    if (!keyed())
        return {};
    const QString existing = companionFile(m_path, QStringLiteral("px"));
    if (!existing.isEmpty())
        return existing;
    // A keyed table without its index gets one written beside it, named as the engine names it.
    const QFileInfo info(m_path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".PX"));
}

QByteArray ParadoxTable::newPrimaryIndexHeader() const
{
    // As the engine's own: the table's header up to the field list, with the index's record and
    // header size, file type 1, the key fields counted as its fields and none as its key; then
    // the type and size of each key field, a pointer slot and the index's own file name. Version
    // 3 headers end there; later ones fill 2 KB.
    const bool old = m_version < 5;
    const int nameSize = m_version >= 0x0C ? 261 : 79;
    const int used = 0x58 + 2 * m_keyFields + 4 + nameSize;
    const int headerSize = old ? used : (used + 0x7FF) / 0x800 * 0x800;
    QByteArray out(headerSize, '\0');
    char* h = out.data();
    std::memcpy(h, m_header.constData(), 0x58);
    int keySize = 0;
    for (int i = 0; i < m_keyFields; ++i)
        keySize += m_fields[static_cast<std::size_t>(i)].size;
    putLe16(h + RecordSizeAt, static_cast<quint32>(keySize + 6));
    putLe16(h + HeaderSizeAt, static_cast<quint32>(headerSize));
    h[FileTypeAt] = 1;
    std::memset(h + RecordCountAt, 0, static_cast<std::size_t>(IndexRootAt - RecordCountAt));
    putLe16(h + FieldCountAt, static_cast<quint32>(m_keyFields));
    putLe16(h + KeyFieldsAt, 0);
    std::memset(h + Encryption1At, 0, 4);
    std::memset(h + 0x2A, 0, static_cast<std::size_t>(VersionAt - 0x2A));
    std::memset(h + BlocksAgainAt, 0, static_cast<std::size_t>(0x58 - BlocksAgainAt));
    const int descriptorsAt = old ? 0x58 : 0x78;
    std::memcpy(h + 0x58, m_header.constData() + descriptorsAt, static_cast<std::size_t>(2 * m_keyFields));
    const QByteArray name =
        (QFileInfo(m_path).completeBaseName() + QStringLiteral(".PX")).toLatin1().left(nameSize - 1);
    std::memcpy(h + 0x58 + 2 * m_keyFields + 4, name.constData(), static_cast<std::size_t>(name.size()));
    return out;
}

int ParadoxTable::compareKeys(const char* a, const char* b) const
{
    for (int i = 0; i < m_keyFields; ++i) {
        const Field& field = m_fields[static_cast<std::size_t>(i)];
        const char* x = a + field.offset;
        const char* y = b + field.offset;
        const bool xBlank = allZero(x, field.size);
        const bool yBlank = allZero(y, field.size);
        if (xBlank || yBlank) {
            if (xBlank != yBlank)
                return xBlank ? -1 : 1;
            continue;
        }
        int order = 0;
        if (field.type == 'A' && m_sortOrder == AsciiSortOrder) {
            // By the bytes: upper case before lower case, as the code page numbers them.
            order = std::memcmp(x, y, static_cast<std::size_t>(field.size));
        } else if (const SortOrder* driver = field.type == 'A' ? SortOrder::of(m_sortOrder, m_codePage) : nullptr) {
            order = driver->compare(QByteArrayView(x, field.size), QByteArrayView(y, field.size));
        } else if (field.type == 'A') {
            const QString s = decodeText(x, field.size);
            const QString t = decodeText(y, field.size);
            order = s.compare(t, Qt::CaseInsensitive);
            if (order == 0)
                order = s.compare(t);
        } else if (field.type == 'N' || field.type == '$' || field.type == '@') {
            const double s = *readDouble(x);
            const double t = *readDouble(y);
            order = s < t ? -1 : s > t ? 1 : 0;
        } else if (field.type == 'S' || field.type == 'I' || field.type == '+' || field.type == 'D' ||
                   field.type == 'T') {
            const qint64 s = *readInt(x, field.size);
            const qint64 t = *readInt(y, field.size);
            order = s < t ? -1 : s > t ? 1 : 0;
        } else {
            order = std::memcmp(x, y, static_cast<std::size_t>(field.size));
        }
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

bool ParadoxTable::knownSortOrder() const
{
    // ascii (by the bytes); the Cyrillic drivers by their published weights (SortOrder); and the
    // Windows and international orders (DBWINUS0, ANSIINTL), which compare text without regard to
    // case first, then with it, as the keyed tables written by the engine show.
    return m_sortOrder == AsciiSortOrder || SortOrder::of(m_sortOrder, m_codePage) || m_sortOrder == 0x4C ||
           m_sortOrder == 0x62;
}

qint64 ParadoxTable::keyedRowLimit(int keySize, int indexBlockSize) const
{
    // A data block is one entry of the index's lowest level, counting its records; an entry of a
    // level above counts the records under the index block it stands for, at most 32,767 (the
    // engine reads the count as a signed 16-bit number). A level's blocks take as many entries as
    // fit and keep the count under that cap, so once an entry counts more than half the cap no
    // two of them merge again: the level above that must be the root, one block of entries.
    constexpr qint64 MaxCount = 32767;
    const qint64 perDataBlock = recordsPerBlock();
    const qint64 perIndexBlock = (indexBlockSize - BlockHeaderSize) / (keySize + 6);
    qint64 underEntry = perDataBlock;
    for (;;) {
        const qint64 merged = std::min(perIndexBlock, MaxCount / underEntry);
        if (merged < 2)
            break;
        underEntry *= merged;
    }
    return std::min(qint64{65535} * perDataBlock, perIndexBlock * underEntry);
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
    // The index's blocks are those of its own header, or the table's for an index yet to be made.
    int indexBlockSize = m_blockSize;
    QFile index(primaryIndexPath());
    if (index.open(QIODevice::ReadOnly)) {
        const QByteArray head = index.read(BlockKbAt + 1);
        if (head.size() == BlockKbAt + 1 && head[BlockKbAt] != 0)
            indexBlockSize = static_cast<quint8>(head[BlockKbAt]) * 1024;
    }
    int keySize = 0;
    for (int i = 0; i < m_keyFields; ++i)
        keySize += m_fields[static_cast<std::size_t>(i)].size;
    const qint64 limit = keyedRowLimit(keySize, indexBlockSize);
    if (static_cast<qint64>(live.size()) > limit)
        throw unsupportedError(
            m_path,
            QStringLiteral("a keyed table of %1-byte records in %2 KB blocks, with a %3-byte key in index blocks "
                           "of %4 KB, holds at most %5 records: its primary index counts at most 32,767 "
                           "records under an entry and has at most 65,535 data blocks. This change would "
                           "give it %6; nothing was written")
                .arg(m_recordSize)
                .arg(m_blockSize / 1024)
                .arg(keySize)
                .arg(indexBlockSize / 1024)
                .arg(limit)
                .arg(live.size()));
    std::stable_sort(live.begin(), live.end(),
                     [this](qint64 a, qint64 b) { return compareKeys(record(a), record(b)) < 0; });
    for (std::size_t i = 1; i < live.size(); ++i) {
        if (compareKeys(record(live[i - 1]), record(live[i])) != 0)
            continue;
        QStringList key;
        for (int field = 0; field < m_keyFields; ++field)
            key << m_fields[static_cast<std::size_t>(field)].name + QStringLiteral(" = ") + dumpText(live[i], field);
        throw keyViolationError(m_path, key.join(QStringLiteral(", ")));
    }
}

QByteArray ParadoxTable::buildPrimaryIndex(const std::vector<QByteArray>& firstKeys,
                                           const std::vector<int>& counts) const
{
    // The old index gives the header: its fields, names and settings stay as they were. A table
    // whose index is missing gets a new one.
    QFile file(primaryIndexPath());
    QByteArray old;
    if (!file.exists()) {
        old = newPrimaryIndexHeader();
    } else {
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read its primary index %1").arg(QDir::toNativeSeparators(file.fileName())));
        old = file.readAll();
    }
    if (old.size() < 0x58)
        fail(QStringLiteral("its primary index %1 is damaged").arg(QDir::toNativeSeparators(file.fileName())));
    const int headerSize = static_cast<int>(le16(old.constData() + HeaderSizeAt));
    const int recordSize = static_cast<int>(le16(old.constData() + RecordSizeAt));
    const int blockSize = static_cast<quint8>(old[BlockKbAt]) * 1024;
    const int keySize = firstKeys.empty() ? recordSize - 6 : static_cast<int>(firstKeys.front().size());
    if (headerSize > old.size() || blockSize == 0 || recordSize != keySize + 6)
        fail(QStringLiteral("its primary index %1 does not match the table")
                 .arg(QDir::toNativeSeparators(file.fileName())));
    const int perBlock = (blockSize - BlockHeaderSize) / recordSize;
    if (perBlock < 2)
        fail(QStringLiteral("its primary index %1 has blocks too small for its entries")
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
    for (std::size_t i = 0; i < firstKeys.size(); ++i) {
        if (counts[i] > MaxCount)
            throw unsupportedError(
                m_path,
                QStringLiteral("its data blocks hold more than %1 records each, more than its primary index can "
                               "count")
                    .arg(MaxCount));
        levels[0].entries.push_back({firstKeys[i], static_cast<int>(i) + 1, counts[i]});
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
                m_path, QStringLiteral("its data blocks hold too many records each for a primary index to count them"));
        levels.push_back(std::move(above));
    }
    std::reverse(levels.begin(), levels.end()); // the root first
    std::vector<int> firstBlockOfLevel;
    qint64 blocks = 0;
    for (const Level& level : levels) {
        firstBlockOfLevel.push_back(static_cast<int>(std::min<qint64>(blocks + 1, 65536)));
        blocks += static_cast<qint64>(level.blockStarts.size());
    }
    if (firstKeys.empty())
        blocks = 0;
    if (blocks > 65535)
        throw unsupportedError(m_path, QStringLiteral("its primary index would need more blocks than a file can have"));
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
        for (std::size_t i = 0; i < levels[l].entries.size(); ++i)
            levels[l].entries[i].block = firstBlockOfLevel[l + 1] + static_cast<int>(i);
    }
    qint64 entriesInAll = 0;
    for (const Level& level : levels)
        entriesInAll += static_cast<qint64>(level.entries.size());

    QByteArray out = old.left(headerSize);
    char* h = out.data();
    putLe32(h + RecordCountAt, static_cast<quint32>(firstKeys.empty() ? 0 : entriesInAll));
    putLe16(h + BlocksUsedAt, static_cast<quint32>(blocks));
    putLe16(h + FileBlocksAt, static_cast<quint32>(blocks));
    putLe16(h + BlocksAgainAt, static_cast<quint32>(blocks));
    putLe16(h + FirstBlockAt, blocks ? 1 : 0);
    putLe16(h + LastBlockAt, static_cast<quint32>(blocks));
    // The root is block 1, also in an index without blocks, as the engine writes it.
    putLe16(h + IndexRootAt, 1);
    h[IndexLevelsAt] = static_cast<char>(firstKeys.empty() ? 0 : levels.size());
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
                char* at = b0 + BlockHeaderSize + i * recordSize;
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

} // namespace advrestore
