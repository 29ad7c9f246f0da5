#include "BlobFile.h"

#include "ParadoxBytes.h"
#include "ScratchFile.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace advrestore::paradox {

namespace {

// The layout of a blob file, as the public format notes describe it and the engine's own files
// (BIOLIFE.MB, TypSammlung.MB, empty.mb) show it: 4 KB blocks, the first a header; a blob of its
// own in a run of blocks (type 2: blocks, length, modification number, then the contents); small
// blobs share a block (type 3: 64 entries of offset in 16-byte units); a freed run of blocks
// (type 4) keeps its size, contiguous free blocks adding theirs to the first. A freed entry of a
// shared block has 0 as its length in the last chunk; a block whose entries are all freed is free.
constexpr qint64 BlockSize = 4096;
constexpr int OwnBlockHeader = 9;
constexpr int SharedEntriesAt = 12;
constexpr int SharedEntrySize = 5;
constexpr int SharedEntries = 64;
constexpr quint32 OwnBlockIndex = 0xFF;
constexpr char OwnBlock = 2;
constexpr char SharedBlock = 3;
constexpr char FreeBlock = 4;
constexpr int ModificationAt = 3;        // of the header: how often the file was changed
constexpr qint64 SharedThreshold = 2048; // smaller blobs share a block (the header's 0x0800)
constexpr qint64 FirstSharedChunk = (SharedEntriesAt + SharedEntries * SharedEntrySize + 15) / 16;

// The header of a blob file the engine has just made (empty.mb): one block, changed once.
QByteArray newHeader()
{
    QByteArray header(BlockSize, '\0');
    for (const auto& [at, byte] : {std::pair{1, 0x01},
                                   {3, 0x01},
                                   {5, 0x82},
                                   {6, 0x73},
                                   {7, 0x02},
                                   {9, 0x29},
                                   {12, 0x10},
                                   {14, 0x10},
                                   {16, 0x10},
                                   {17, 0x40},
                                   {20, 0x08},
                                   {41, 0xA1},
                                   {42, 0x02}})
        header[at] = static_cast<char>(byte);
    return header;
}

} // namespace

BlobFile::BlobFile(QString tablePath) : m_tablePath(std::move(tablePath))
{
    m_path = companionFile(m_tablePath, QStringLiteral("mb"));
    if (m_path.isEmpty()) {
        const QFileInfo info(m_tablePath);
        m_path = info.dir().filePath(info.completeBaseName() + QStringLiteral(".MB"));
    }
}

BlobFile::~BlobFile() = default;

bool BlobFile::open()
{
    if (!m_opened) {
        m_opened = true;
        auto file = std::make_unique<QFile>(m_path);
        if (file->open(QIODevice::ReadOnly)) {
            m_oldSize = file->size();
            char head[ModificationAt + 2];
            if (file->read(head, sizeof head) == sizeof head)
                m_modification = static_cast<quint16>(le16(head + ModificationAt));
            m_file = std::move(file);
        }
    }
    return m_file != nullptr;
}

qint64 BlobFile::base()
{
    open();
    // Added blocks start at the first whole block after the file (after a new header if none).
    return m_oldSize == 0 ? BlockSize : (m_oldSize + BlockSize - 1) / BlockSize * BlockSize;
}

std::optional<QByteArray> BlobFile::read(quint32 offset, quint32 length)
{
    const qint64 block = offset & ~quint32{0xFF};
    const quint32 index = offset & 0xFF;
    const qint64 added = base();
    const auto readAt = [&](qint64 at, qint64 size) -> std::optional<QByteArray> {
        QByteArray bytes(size, '\0');
        if (at >= added && m_added) {
            if (at - added + size > m_addedSize)
                return std::nullopt;
            scratch::readAt(*m_added, at - added, bytes.data(), size);
            return bytes;
        }
        if (!open() || at + size > m_oldSize || !m_file->seek(at) || m_file->read(bytes.data(), size) != size)
            return std::nullopt;
        return bytes;
    };
    if (index == OwnBlockIndex) {
        const std::optional<QByteArray> head = readAt(block, OwnBlockHeader);
        if (!head || (*head)[0] != OwnBlock)
            return std::nullopt;
        return readAt(block + OwnBlockHeader, length);
    }
    if (index >= SharedEntries)
        return std::nullopt;
    const std::optional<QByteArray> head = readAt(block, SharedEntriesAt + SharedEntries * SharedEntrySize);
    const char* entry = head ? head->constData() + SharedEntriesAt + SharedEntrySize * index : nullptr;
    if (!head || (*head)[0] != SharedBlock || entry[4] == 0)
        return std::nullopt;
    return readAt(block + static_cast<quint8>(entry[0]) * 16, length);
}

std::pair<quint32, quint16> BlobFile::add(const QByteArray& contents)
{
    const quint16 modification = static_cast<quint16>(m_modification + 1);
    if (!m_added)
        m_added = scratch::create();
    const qint64 size = contents.size();
    const qint64 chunks = (size + 15) / 16;
    if (size < SharedThreshold) {
        // A small blob shares a block with others, as the engine keeps them: entries from the last
        // one down, contents in 16-byte chunks from the end of the entries up.
        if (m_sharedAt < 0 || m_sharedIndex < 0 || m_sharedChunk + chunks > BlockSize / 16) {
            QByteArray block(BlockSize, '\0');
            block[0] = SharedBlock;
            putLe16(block.data() + 1, 1);
            m_sharedAt = m_addedSize;
            m_sharedIndex = SharedEntries - 1;
            m_sharedChunk = FirstSharedChunk;
            grow(block);
        }
        const qint64 blockAt = base() + m_sharedAt;
        char entry[SharedEntrySize];
        entry[0] = static_cast<char>(m_sharedChunk);
        entry[1] = static_cast<char>(chunks);
        putLe16(entry + 2, modification);
        entry[4] = static_cast<char>(size % 16);
        scratch::writeAt(*m_added, m_sharedAt + SharedEntriesAt + SharedEntrySize * m_sharedIndex, entry,
                         SharedEntrySize);
        scratch::writeAt(*m_added, m_sharedAt + m_sharedChunk * 16, contents.constData(), size);
        const auto offset = static_cast<quint32>(blockAt) | static_cast<quint32>(m_sharedIndex);
        --m_sharedIndex;
        m_sharedChunk += chunks;
        return {offset, modification};
    }
    const qint64 at = base() + m_addedSize;
    const qint64 blocks = (OwnBlockHeader + size + BlockSize - 1) / BlockSize;
    if (blocks > 0xFFFF)
        throw unsupportedError(
            m_path,
            QCoreApplication::translate("Store", "a blob of %1 bytes is past what a blob file holds").arg(size));
    QByteArray bytes(blocks * BlockSize, '\0');
    bytes[0] = OwnBlock;
    putLe16(bytes.data() + 1, static_cast<quint32>(blocks));
    putLe32(bytes.data() + 3, static_cast<quint32>(size));
    putLe16(bytes.data() + 7, modification);
    std::memcpy(bytes.data() + OwnBlockHeader, contents.constData(), static_cast<std::size_t>(size));
    grow(bytes);
    return {static_cast<quint32>(at) | OwnBlockIndex, modification};
}

void BlobFile::grow(const QByteArray& blocks)
{
    if (base() + m_addedSize + blocks.size() > qint64{0xFFFFFF00})
        throw unsupportedError(
            m_path, QCoreApplication::translate("Store", "the blob file would grow past the 4 GB its pointers reach"));
    scratch::writeAt(*m_added, m_addedSize, blocks.constData(), blocks.size());
    m_addedSize += blocks.size();
}

void BlobFile::release(quint32 offset, quint32 length, quint16 modification)
{
    m_released.push_back({offset, length, modification});
}

void BlobFile::free(QFile& file, const Released& blob)
{
    const quint32 offset = blob.offset;
    const qint64 block = offset & ~quint32{0xFF};
    const quint32 index = offset & 0xFF;
    const auto readAt = [&](qint64 at, QByteArray& bytes) {
        return file.seek(at) && file.read(bytes.data(), bytes.size()) == bytes.size();
    };
    const auto writeAt = [&](qint64 at, char byte) {
        if (!file.seek(at) || !file.putChar(byte))
            writeFailed(file);
    };
    if (block < BlockSize)
        return;
    // Only a blob that is where the pointer says, with its length and modification number, is
    // freed: a pointer that names anything else (another blob since, a damaged file) frees nothing.
    if (index == OwnBlockIndex) {
        QByteArray head(OwnBlockHeader, '\0');
        if (readAt(block, head) && head[0] == OwnBlock && le32(head.constData() + 3) == blob.length &&
            le16(head.constData() + 7) == blob.modification)
            writeAt(block, FreeBlock);
        return;
    }
    QByteArray head(SharedEntriesAt + SharedEntries * SharedEntrySize, '\0');
    if (index >= SharedEntries || !readAt(block, head) || head[0] != SharedBlock)
        return;
    const char* entry = head.constData() + SharedEntriesAt + SharedEntrySize * index;
    const auto chunks = static_cast<quint8>(entry[1]);
    const auto last = static_cast<quint8>(entry[4]);
    if (last == 0 || last > 16 || chunks == 0 || le16(entry + 2) != blob.modification ||
        (chunks - 1) * 16u + last != blob.length)
        return;
    writeAt(block + (entry - head.constData()) + 4, 0);
    head[static_cast<qsizetype>(entry - head.constData()) + 4] = 0;
    for (int i = 0; i < SharedEntries; ++i)
        if (head[SharedEntriesAt + SharedEntrySize * i + 4] != 0)
            return;
    writeAt(block, FreeBlock);
}

void BlobFile::joinFreeBlocks(QFile& file)
{
    // Block by block from the header's end; a block the walk cannot make sense of ends it, and
    // the blocks after it are left as they are.
    const qint64 size = file.size();
    qint64 runAt = -1;
    quint32 runBlocks = 0;
    char head[3];
    for (qint64 at = BlockSize; at + qint64{sizeof head} <= size;) {
        if (!file.seek(at) || file.read(head, sizeof head) != sizeof head)
            return;
        const quint32 blocks = le16(head + 1);
        if (blocks == 0 || at + blocks * BlockSize > size ||
            (head[0] != OwnBlock && head[0] != SharedBlock && head[0] != FreeBlock))
            return;
        if (head[0] == FreeBlock && runAt >= 0 && runBlocks + blocks <= 0xFFFF) {
            runBlocks += blocks;
            char count[2];
            putLe16(count, runBlocks);
            if (!file.seek(runAt + 1) || file.write(count, 2) != 2)
                writeFailed(file);
        } else if (head[0] == FreeBlock) {
            runAt = at;
            runBlocks = blocks;
        } else {
            runAt = -1;
        }
        at += blocks * BlockSize;
    }
}

void BlobFile::write(const QString& to)
{
    QFile out(to);
    if (!out.open(QIODevice::ReadWrite | QIODevice::NewOnly))
        writeFailed(out);
    const auto put = [&](const QByteArray& bytes) {
        if (out.write(bytes) != bytes.size())
            writeFailed(out);
    };
    constexpr qint64 Piece = 1 << 20;
    QByteArray piece;
    if (open()) {
        // The old file as it is, but for its modification count; then up to the added blocks.
        for (qint64 at = 0; at < m_oldSize; at += Piece) {
            piece.resize(std::min(Piece, m_oldSize - at));
            if (!m_file->seek(at) || m_file->read(piece.data(), piece.size()) != piece.size())
                throw cannotReadError(m_path, m_file->errorString());
            if (at == 0 && piece.size() >= ModificationAt + 2)
                putLe16(piece.data() + ModificationAt, static_cast<quint16>(m_modification + 1));
            put(piece);
        }
        put(QByteArray(base() - m_oldSize, '\0'));
    } else {
        put(newHeader());
    }
    for (qint64 at = 0; at < m_addedSize; at += Piece) {
        piece.resize(std::min(Piece, m_addedSize - at));
        scratch::readAt(*m_added, at, piece.data(), piece.size());
        put(piece);
    }
    if (!m_released.empty()) {
        for (const Released& blob : m_released)
            free(out, blob);
        joinFreeBlocks(out);
    }
    if (!out.flush())
        writeFailed(out);
    // The old file is replaced next, which Windows refuses while this process holds it open.
    m_file.reset();
    m_opened = false;
}

void BlobFile::discard()
{
    m_added.reset();
    m_addedSize = 0;
    m_sharedAt = -1;
    m_released.clear();
}

} // namespace advrestore::paradox
