#pragma once

#include "ParadoxTable.h"

#include <QByteArray>
#include <QFile>

#include <functional>

namespace advrestore {

/// Writes a new file of a table from its records in order: the header for their number, then the
/// blocks full, chained 1, 2, 3 and so on. Raises StoreError when the file cannot be written or the
/// records are not as many as announced.
class BlockWriter
{
public:
    /// `newFile`: the file must not exist yet (a temporary file of a commit): a file or link that
    /// stands under its name, planted by another user of the folder, is refused, never written.
    BlockWriter(const ParadoxTable& table, const QString& path, qint64 records, bool newFile = false);

    /// Called with each block as it is written: its first record and its record count.
    void onBlock(std::function<void(const char*, int)> written) { m_written = std::move(written); }
    void add(const char* record);
    void finish();

private:
    void write(const QByteArray& bytes);
    [[noreturn]] void fail();

    const ParadoxTable& m_table;
    QFile m_file;
    qint64 m_records;
    qint64 m_blocks;
    int m_perBlock;
    QByteArray m_block;
    qint64 m_index = 0;
    int m_inBlock = 0;
    std::function<void(const char*, int)> m_written;
};

} // namespace advrestore
