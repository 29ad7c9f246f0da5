#pragma once

#include "TableDescription.h"
#include "store/FileIdentity.h"

#include <QByteArray>
#include <QFile>

#include <vector>

namespace advrestore::paradox {

/// What an index file needs to see of a table as its new file is written. The primary index
/// learns of each data block; an index of other fields would learn of each record.
class IndexBuilder
{
public:
    virtual ~IndexBuilder() = default;
    /// A data block as it is written: its number from 1, its first record, its record count.
    virtual void addBlock(int number, const char* first, int count) = 0;
};

/// Writes a new file of a table from its records in order: the header for their number, then the
/// blocks full, chained 1, 2, 3 and so on, telling the index builders of each block. Raises
/// StoreError when the file cannot be written or the records are not as many as announced.
class BlockWriter
{
public:
    /// `autoIncrement`: the counter the new header holds. `newFile`: the file must not exist yet (a
    /// temporary file of a commit): a file or link that stands under its name, planted by another
    /// user of the folder, is refused, never written.
    BlockWriter(const TableDescription& table, const QString& path, qint64 records, qint32 autoIncrement,
                bool newFile = false);

    void addIndex(IndexBuilder& index) { m_indexes.push_back(&index); }
    void add(const char* record);
    void finish();
    /// After finish(): the identity of the file written, from its bytes as they were written.
    FileIdentity identity() const { return m_hasher.identity(); }

private:
    void write(const QByteArray& bytes);
    [[noreturn]] void fail();

    const TableDescription& m_table;
    QFile m_file;
    qint64 m_records;
    qint64 m_blocks;
    int m_perBlock;
    QByteArray m_block;
    qint64 m_index = 0;
    int m_inBlock = 0;
    std::vector<IndexBuilder*> m_indexes;
    IdentityHasher m_hasher;
};

} // namespace advrestore::paradox
