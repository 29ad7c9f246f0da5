#include "BlockReader.h"

#include "ParadoxBytes.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <algorithm>
#include <unordered_set>

namespace advrestore::paradox {

namespace {

// Consecutive blocks are read together, up to this many bytes.
constexpr qint64 ReadSpan = qint64{1} << 20;

[[noreturn]] void shortRead(const QIODevice& device, const QString& path)
{
    if (const auto* file = qobject_cast<const QFileDevice*>(&device); file && file->error() != QFileDevice::NoError)
        throw tableFileUnreadableError(path);
    throw cutShortError(path);
}

} // namespace

BlockReader::BlockReader(QIODevice& device, const QString& path, int codePage) : m_base(device.pos())
{
    const qint64 fileSize = std::max<qint64>(0, device.size() - m_base);
    m_description = std::make_shared<const TableDescription>(TableDescription::read(device, fileSize, path, codePage));
    followChain(device);
}

void BlockReader::followChain(QIODevice& device)
{
    const TableDescription& table = *m_description;
    const char* p = table.header().constData();
    const qint64 headerSize = table.header().size();
    const qint64 fileSize = table.fileSize();
    const int blockSize = table.blockSize();
    const int recordSize = table.recordSize();
    const qint64 declared = le32(p + RecordCountAt);
    const int fileBlocks = static_cast<int>(le16(p + FileBlocksAt));
    // Blocks past the end of the file would be written as empty ones by a change.
    const qint64 present = (std::max<qint64>(0, fileSize - headerSize) + blockSize - 1) / blockSize;
    if (fileBlocks > present)
        table.fail(QCoreApplication::translate("Store", "the header counts %1 blocks but the file holds %2")
                       .arg(fileBlocks)
                       .arg(present));
    std::unordered_set<int> seen;
    char blockHeader[TableDescription::BlockHeaderSize];
    for (int block = static_cast<int>(le16(p + FirstBlockAt)); block != 0;) {
        const qint64 at = headerSize + qint64{block - 1} * blockSize;
        if (block > fileBlocks || !seen.insert(block).second || at + TableDescription::BlockHeaderSize > fileSize ||
            !device.seek(m_base + at) ||
            device.read(blockHeader, TableDescription::BlockHeaderSize) != TableDescription::BlockHeaderSize)
            table.fail(QCoreApplication::translate("Store", "the block chain is damaged at block %1").arg(block));
        const int lastOffset = static_cast<qint16>(le16(blockHeader + 4));
        const int count = lastOffset < 0 ? 0 : lastOffset / recordSize + 1;
        if (at + TableDescription::BlockHeaderSize + qint64{count} * recordSize > fileSize ||
            TableDescription::BlockHeaderSize + count * recordSize > blockSize)
            table.fail(QCoreApplication::translate("Store", "block %1 claims more records than it holds").arg(block));
        m_chain.push_back({at, count});
        m_firstRow.push_back(m_rows);
        m_rows += count;
        block = static_cast<int>(le16(blockHeader));
    }
    if (m_rows != declared)
        table.fail(QCoreApplication::translate("Store", "the header counts %1 records but the blocks hold %2")
                       .arg(declared)
                       .arg(m_rows));
}

qint64 BlockReader::recordOffset(qint64 row) const
{
    const auto block = std::upper_bound(m_firstRow.begin(), m_firstRow.end(), row) - 1;
    const std::size_t index = static_cast<std::size_t>(block - m_firstRow.begin());
    return m_base + m_chain[index].offset + TableDescription::BlockHeaderSize +
           (row - *block) * m_description->recordSize();
}

BlockReader::Stream::Stream(const BlockReader& reader, QIODevice& device, QByteArray* keep)
    : m_reader(reader), m_device(device), m_data(keep ? *keep : m_buffer),
      m_recordSize(reader.m_description->recordSize())
{
}

void BlockReader::Stream::hashWhole()
{
    m_hasher.emplace();
    const qint64 size = m_reader.m_description->header().size();
    QByteArray header(size, Qt::Uninitialized);
    if (!m_device.seek(m_reader.m_base) || m_device.read(header.data(), size) != size)
        shortRead(m_device, m_reader.m_description->path());
    m_hasher->add(header.constData(), size);
    m_hashed = size;
}

std::optional<FileIdentity> BlockReader::Stream::identity()
{
    if (!m_hasher || !m_inOrder)
        return std::nullopt;
    // Blocks past the chain's last one (free blocks) and anything after them.
    QByteArray buffer(ReadSpan, Qt::Uninitialized);
    if (!m_device.seek(m_reader.m_base + m_hashed))
        shortRead(m_device, m_reader.m_description->path());
    for (;;) {
        const qint64 got = m_device.read(buffer.data(), buffer.size());
        if (got < 0)
            shortRead(m_device, m_reader.m_description->path());
        if (got == 0)
            break;
        m_hasher->add(buffer.constData(), got);
    }
    return m_hasher->identity();
}

const char* BlockReader::Stream::next()
{
    const auto records = [this](std::size_t block) { return m_reader.m_chain[m_run[block].of].records; };
    while (m_inRun >= m_run.size() || m_inBlock >= records(m_inRun)) {
        if (m_inRun < m_run.size()) {
            ++m_inRun;
            m_inBlock = 0;
            continue;
        }
        if (m_nextBlock >= m_reader.m_chain.size())
            return nullptr;
        readRun();
    }
    ++m_row;
    return m_data.constData() + m_run[m_inRun].at + qint64{m_inBlock++} * m_recordSize;
}

const char* BlockReader::Stream::nextBlock(int& number, int& count)
{
    // The rest of the block at hand, if next() began it; else the next block with records.
    if (m_inRun < m_run.size() && m_inBlock > 0)
        ++m_inRun;
    m_inBlock = 0;
    for (;;) {
        if (m_inRun >= m_run.size()) {
            if (m_nextBlock >= m_reader.m_chain.size())
                return nullptr;
            readRun();
        }
        const ChainBlock& block = m_reader.m_chain[m_run[m_inRun].of];
        if (block.records > 0) {
            const TableDescription& table = *m_reader.m_description;
            number = static_cast<int>((block.offset - table.header().size()) / table.blockSize()) + 1;
            count = block.records;
            m_row += count;
            return m_data.constData() + m_run[m_inRun++].at;
        }
        ++m_inRun;
    }
}

void BlockReader::Stream::readRun()
{
    const std::vector<ChainBlock>& chain = m_reader.m_chain;
    const int blockSize = m_reader.m_description->blockSize();
    const std::size_t first = m_nextBlock;
    std::size_t end = first + 1;
    while (end < chain.size() && chain[end].offset == chain[end - 1].offset + blockSize &&
           chain[end].offset + blockSize - chain[first].offset <= ReadSpan)
        ++end;
    qint64 length = chain[end - 1].offset - chain[first].offset + TableDescription::BlockHeaderSize +
                    qint64{chain[end - 1].records} * m_reader.m_description->recordSize();
    // Hashing, the blocks are read whole, as far as the file holds them.
    const bool hashed = m_hasher && m_inOrder && chain[first].offset == m_hashed;
    if (m_hasher && !hashed)
        m_inOrder = false;
    const qint64 wanted = length;
    if (hashed)
        length = chain[end - 1].offset + blockSize - chain[first].offset;
    const qint64 at = &m_data == &m_buffer ? 0 : m_data.size();
    m_data.resize(at + length);
    if (!m_device.seek(m_reader.m_base + chain[first].offset))
        shortRead(m_device, m_reader.m_description->path());
    const qint64 got = m_device.read(m_data.data() + at, length);
    if (got < wanted)
        shortRead(m_device, m_reader.m_description->path());
    if (hashed) {
        m_hasher->add(m_data.constData() + at, got);
        m_hashed += got;
        if (got < length)
            m_inOrder = false; // the file ends inside the block: hashed to its end, nothing after
    }
    m_run.clear();
    for (std::size_t b = first; b < end; ++b)
        m_run.push_back({at + chain[b].offset - chain[first].offset + TableDescription::BlockHeaderSize, b});
    m_nextBlock = end;
    m_inRun = 0;
    m_inBlock = 0;
}

void BlockReader::readBlocks(QIODevice& device, const std::function<void(int, const char*, int)>& visit) const
{
    Stream stream(*this, device);
    int number = 0;
    int count = 0;
    while (const char* records = stream.nextBlock(number, count))
        visit(number, records, count);
}

void BlockReader::readRecords(QIODevice& device, const std::function<void(qint64, const char*)>& visit) const
{
    Stream stream(*this, device);
    while (const char* record = stream.next())
        visit(stream.row(), record);
}

} // namespace advrestore::paradox
