#include "BlockWriter.h"

#include "store/StoreError.h"

#include <algorithm>
#include <cstring>

namespace advrestore::paradox {

BlockWriter::BlockWriter(const TableDescription& table, const QString& path, qint64 records, qint32 autoIncrement,
                         bool newFile)
    : m_table(table), m_file(path), m_records(records), m_blocks(table.blocksFor(records)),
      m_perBlock(table.recordsPerBlock()), m_block(table.blockSize(), '\0')
{
    if (!m_file.open(QIODevice::WriteOnly | (newFile ? QIODevice::NewOnly : QIODevice::Truncate)))
        fail();
    write(table.headerFor(records, autoIncrement));
}

void BlockWriter::add(const char* record)
{
    if (m_inBlock == 0) {
        const qint64 left = m_records - m_index * m_perBlock;
        if (left <= 0)
            throw StoreError(QStringLiteral("More records than counted for %1").arg(m_file.fileName()));
        m_table.fillBlock(m_block.data(), m_index, m_blocks, static_cast<int>(std::min<qint64>(m_perBlock, left)));
    }
    std::memcpy(m_block.data() + TableDescription::BlockHeaderSize + m_inBlock * m_table.recordSize(), record,
                static_cast<std::size_t>(m_table.recordSize()));
    if (++m_inBlock == m_perBlock || m_index * m_perBlock + m_inBlock == m_records) {
        for (IndexBuilder* index : m_indexes)
            index->addBlock(static_cast<int>(m_index) + 1, m_block.constData() + TableDescription::BlockHeaderSize,
                            m_inBlock);
        write(m_block);
        ++m_index;
        m_inBlock = 0;
    }
}

void BlockWriter::finish()
{
    if (m_index != m_blocks || !m_file.flush())
        fail();
    m_file.close();
}

void BlockWriter::write(const QByteArray& bytes)
{
    if (m_file.write(bytes) != bytes.size())
        fail();
    m_hasher.add(bytes.constData(), bytes.size());
}

void BlockWriter::fail()
{
    throw writeFailure(m_file.fileName(), &m_file);
}

} // namespace advrestore::paradox
