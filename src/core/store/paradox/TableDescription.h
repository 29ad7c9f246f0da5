#pragma once

#include "store/Value.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace advrestore {

class CodePage;

namespace paradox {

/// A field of a Paradox table as its header describes it.
struct Field
{
    QString name;
    char type = 0;  // the Paradox type letter: A N $ S I # D T @ M F B O G L + Y
    int size = 0;   // bytes in the record (BCD: 17)
    int digits = 0; // BCD: digits after the point
    int offset = 0; // in the record
};

/// What the header of a Paradox table file (.DB, versions 3.0 to 7) says: its shape, fields, code
/// page and sort order, with the header's bytes kept as they were so that a new file of the table
/// can carry every byte this program does not own. Raises StoreError.
class TableDescription
{
public:
    /// Reads the header of the table on `device`, open for reading at the table's first byte, of
    /// a file of `fileSize` bytes. `path` names the table in messages and places its companion files;
    /// `codePage` overrides the one in the header (0: as the header says).
    static TableDescription read(QIODevice& device, qint64 fileSize, const QString& path, int codePage = 0);

    /// A table, or the records of one of a table's secondary indexes (.Xnn, .XGn).
    enum class Kind { Table, SecondaryIndex };
    Kind kind() const { return m_kind; }
    /// Of a secondary index: whether the engine keeps it up to date with its table.
    bool maintained() const { return m_maintained; }
    /// Of a secondary index: for each of its fields, what its header says of it: the number of
    /// the table's field it holds (from 1), with 0x8000 set where it is ordered descending.
    const std::vector<int>& indexFieldNumbers() const { return m_indexFieldNumbers; }
    /// Of a secondary index: its name (empty for a single-field one).
    const QString& indexName() const { return m_indexName; }
    /// The name of the sort order (the language driver: "ancyrr", "DBWINUS0"), where the header
    /// names it (versions 4 and later).
    const QString& sortOrderName() const { return m_sortOrderName; }

    const QString& path() const { return m_path; }
    const QByteArray& header() const { return m_header; }
    const std::vector<Field>& fields() const { return m_fields; }
    const Field& field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }
    /// The fields as the store describes them.
    Fields storeFields() const;
    int version() const { return m_version; }
    int recordSize() const { return m_recordSize; }
    int blockSize() const { return m_blockSize; }
    qint64 fileSize() const { return m_fileSize; }
    int keyFields() const { return m_keyFields; }
    bool keyed() const { return m_keyFields > 0; }
    /// The bytes the key fields take at the start of a record.
    int keySize() const;
    int codePage() const { return m_codePage; }
    const CodePage& text() const { return *m_text; }
    /// The sort order byte of the header, which orders text keys.
    int sortOrder() const { return m_sortOrder; }
    static constexpr int AsciiSortOrder = 0x00;
    /// Whether text keys of this table can be put in the order its sort order gives.
    bool knownSortOrder() const;
    /// The autoincrement counter as the header holds it.
    qint32 autoIncrement() const { return m_autoInc; }

    /// Offset of the first record in a block.
    static constexpr int BlockHeaderSize = 6;
    int recordsPerBlock() const;
    /// The blocks a table of that many records takes; raises StoreError past the format's limit.
    qint64 blocksFor(qint64 records) const;
    /// The header of this table holding that many records in blocks 1, 2, 3 ... in chain order,
    /// with its autoincrement counter at `autoIncrement`.
    QByteArray headerFor(qint64 records, qint32 autoIncrement) const;
    /// Clears a block and writes its header: the index-th of `blocks`, holding `count` records.
    void fillBlock(char* block, qint64 index, qint64 blocks, int count) const;
    /// The primary index file of a keyed table: the one it has, or the one a save writes beside it;
    /// of a secondary index's records, their tree.
    QString primaryIndexPath() const;
    /// The tree of a secondary index's records: the .Y of the same suffix (.XG0: .YG0).
    static QString indexTreePath(const QString& indexPath);

    /// Text of the table's code page, up to its first zero byte.
    QString decodeText(const char* bytes, int size) const;
    [[noreturn]] void fail(const QString& what) const;

private:
    TableDescription() = default;
    void parse(const QByteArray& bytes, int codePage);

    QString m_path;
    QByteArray m_header;
    std::vector<Field> m_fields;
    int m_version = 0;
    int m_recordSize = 0;
    int m_blockSize = 0;
    int m_keyFields = 0;
    int m_codePage = 0;
    int m_sortOrder = 0;
    qint64 m_fileSize = 0;
    qint32 m_autoInc = 0;
    std::shared_ptr<CodePage> m_text;
    Kind m_kind = Kind::Table;
    bool m_maintained = false;
    std::vector<int> m_indexFieldNumbers;
    QString m_indexName;
    QString m_sortOrderName;
};

} // namespace paradox
} // namespace advrestore
