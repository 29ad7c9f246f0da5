#pragma once

#include "BlockWriter.h"
#include "TableDescription.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace advrestore::paradox {

/// The primary index (.PX) of a keyed table, built as the table's new file is written: an entry
/// per data block with its first key, then levels above it up to one root block. Its header is the
/// old index's, or a new one made as the engine makes it. Raises StoreError.
class PrimaryIndexBuilder : public IndexBuilder
{
public:
    explicit PrimaryIndexBuilder(const TableDescription& table) : m_table(table) {}

    /// The entries an index block of `blockSize` bytes takes.
    static int entriesPerBlock(int blockSize, int entrySize);
    /// The most records a keyed table of this shape can hold with a key of `keySize` bytes whose
    /// primary index has blocks of `indexBlockSize` bytes.
    static qint64 rowLimit(const TableDescription& table, int keySize, int indexBlockSize);
    /// Refuses (Unsupported), naming the shape and the limit, a keyed table of `rows` records that
    /// its primary index (the one beside it, or a new one) cannot count.
    static void requireRoomFor(const TableDescription& table, qint64 rows);

    void addBlock(int number, const char* first, int count) override;
    /// The index file's bytes for the blocks added so far.
    QByteArray build() const;
    /// Writes build() to `path`; `newFile` as for BlockWriter.
    void write(const QString& path, bool newFile) const;

private:
    QByteArray newHeader() const;

    const TableDescription& m_table;
    std::vector<QByteArray> m_firstKeys;
    std::vector<int> m_blocks;
    std::vector<int> m_counts;
};

} // namespace advrestore::paradox
