#pragma once

#include "TableDescription.h"
#include "store/FileIdentity.h"

#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace advrestore::paradox {

/// A Paradox table file read as its blocks: its description and its block chain, followed once
/// when the table is opened, then its records streamed from the file in the chain's order, which
/// need not be the order of the blocks in the file. Raises StoreError.
class BlockReader
{
public:
    /// Reads the header and follows the block chain of the table on `device`, open for reading at
    /// the table's first byte. `path` and `codePage` as for TableDescription::read().
    BlockReader(QIODevice& device, const QString& path, int codePage = 0);

    const TableDescription& description() const { return *m_description; }
    std::shared_ptr<const TableDescription> sharedDescription() const { return m_description; }

    /// A data block in the order of the chain: its offset in the file and its record count.
    struct ChainBlock
    {
        qint64 offset = 0;
        int records = 0;
    };
    const std::vector<ChainBlock>& chain() const { return m_chain; }
    /// The records the blocks hold.
    qint64 rows() const { return m_rows; }
    /// Where the record of a row (from 0, in chain order) lies in the file.
    qint64 recordOffset(qint64 row) const;

    /// The records, one after another in the chain's order, read from `device` (the file the
    /// reader was made from, or the same file opened again) in runs of consecutive blocks.
    class Stream
    {
    public:
        /// `keep`: the blocks are appended to it as they are read, for a caller that keeps every
        /// record where it was read; otherwise one run of blocks is held at a time.
        Stream(const BlockReader& reader, QIODevice& device, QByteArray* keep = nullptr);
        /// Hashes the file as the stream reads it, whole blocks at a time, for identity(); call it
        /// before the first record is read.
        void hashWhole();
        /// After the last record: the identity of the whole file, from the bytes the stream read
        /// and the rest of the file read now; nothing when the chain did not run through the file
        /// in its order (the caller hashes the file itself then).
        std::optional<FileIdentity> identity();
        /// Where the record next() gave last lies in `keep`.
        qint64 keptAt() const { return m_run[m_inRun].at + qint64{m_inBlock - 1} * m_recordSize; }
        /// The next record, or null after the last; it stays valid until the next call. Raises
        /// StoreError when the file no longer holds the blocks the chain named.
        const char* next();
        /// The row of the record next() gave last.
        qint64 row() const { return m_row; }
        /// The records of the next block, or null after the last; they stay valid until the next
        /// call. `number` is the block's number in the file (from 1), `count` its records.
        const char* nextBlock(int& number, int& count);

    private:
        void readRun();

        const BlockReader& m_reader;
        QIODevice& m_device;
        QByteArray m_buffer;
        QByteArray& m_data; // m_buffer, or the caller's
        const int m_recordSize;
        std::size_t m_nextBlock = 0; // the first block not read yet
        struct RunBlock
        {
            qint64 at;      // its first record in m_data
            std::size_t of; // in the chain
        };
        std::vector<RunBlock> m_run; // the blocks read last
        std::size_t m_inRun = 0;
        int m_inBlock = 0;
        qint64 m_row = -1;
        std::optional<IdentityHasher> m_hasher;
        qint64 m_hashed = 0;   // the bytes hashed, from the start of the table
        bool m_inOrder = true; // every block read where the hashed bytes end
    };

    /// Calls `visit` with every record and its row, as a Stream over `device` gives them.
    void readRecords(QIODevice& device, const std::function<void(qint64, const char*)>& visit) const;
    /// Calls `visit` with each block of the chain: its number in the file (from 1), its records
    /// and their count.
    void readBlocks(QIODevice& device, const std::function<void(int, const char*, int)>& visit) const;

private:
    void followChain(QIODevice& device);

    std::shared_ptr<const TableDescription> m_description;
    qint64 m_base = 0; // where the table starts on the device it was read from
    std::vector<ChainBlock> m_chain;
    std::vector<qint64> m_firstRow; // of each block of the chain
    qint64 m_rows = 0;
};

} // namespace advrestore::paradox
