#pragma once

#include "store/Value.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

#include <optional>
#include <vector>

namespace advrestore {

class CodePage;

/// One Paradox table file (.DB, versions 3.0 to 7) held in memory: its header kept byte for byte,
/// its fields, and its records in the logical order of the block chain. Rows can be read, changed
/// in place, appended and deleted; save() writes a new file with every header byte it does not
/// own unchanged and, for a keyed table, the records in key order. Raises StoreError.
class ParadoxTable
{
public:
    struct Field
    {
        QString name;
        char type = 0;  // the Paradox type letter: A N $ S I # D T @ M F B O G L + Y
        int size = 0;   // bytes in the record (BCD: 17)
        int digits = 0; // BCD: digits after the point
        int offset = 0; // in the record
    };

    /// Writes a new empty Paradox 7 table: blocks of the given size (1, 2, 4, 8, 16 or 32 KB), the
    /// given code page and the language driver that goes with it, keyed on its first `keyFields`
    /// fields (with an empty primary index beside it) or unkeyed. Each field is a name, a type
    /// letter and, for A, its width.
    static void create(const QString& path, const std::vector<Field>& fields, int codePage, int blockKb = 4,
                       int keyFields = 0);
    /// The bytes a field, and a record of such fields, take in a table create() writes.
    static int createdSize(const Field& field);
    static int createdRecordSize(const std::vector<Field>& fields);

    /// Reads a table. `codePage` overrides the one in the header (0: as the header says). The
    /// file is read whole: a change made to it afterwards by another program does not reach the
    /// table in memory.
    static ParadoxTable load(const QString& path, int codePage = 0);
    /// The same from a device open for reading, from its position to its end; `path` names the table
    /// in messages and places its memo and primary index files beside it.
    static ParadoxTable load(QIODevice& device, const QString& path, int codePage = 0);

    /// What a table read by loadHeader() does with its file until the table is gone.
    enum class FileHeld {
        No,  // each readRecords() opens the file again
        Yes, // readRecords() reads the file loadHeader() opened, even once another replaced it
    };

    /// Reads only the header and the block chain of a table, for reading its blocks one by one
    /// (chain(), readRecords()); row-wise access is not available on such a table. `codePage` as
    /// for load().
    static ParadoxTable loadHeader(const QString& path, int codePage = 0, FileHeld held = FileHeld::No);

    /// Calls `visit` with every record of a table read by loadHeader(), in the order of its chain,
    /// with its row number, reading runs of consecutive blocks at once. Raises StoreError when the
    /// file no longer holds the blocks its header named.
    void readRecords(const std::function<void(qint64, const char*)>& visit) const;

    ParadoxTable(ParadoxTable&&) = default;
    ParadoxTable& operator=(ParadoxTable&&) = default;
    ParadoxTable(const ParadoxTable&) = delete;
    ParadoxTable& operator=(const ParadoxTable&) = delete;

    const QString& path() const { return m_path; }
    const std::vector<Field>& paradoxFields() const { return m_fields; }
    /// The fields as the store describes them.
    Fields fields() const;
    int codePage() const { return m_codePage; }
    int version() const { return m_version; }
    int keyFields() const { return m_keyFields; }
    bool keyed() const { return m_keyFields > 0; }

    /// Rows ever held, deleted ones included; a row's index is its identity.
    qint64 rowSlots() const { return static_cast<qint64>(m_rows.size()); }
    bool deleted(qint64 row) const { return m_rows[static_cast<std::size_t>(row)] < 0; }
    qint64 liveRows() const { return m_liveRows; }

    Value value(qint64 row, int field) const;
    /// The text the dump shows for a value: blank as empty, each type in its own form.
    QString dumpText(qint64 row, int field) const;
    /// As dumpText(), of a record given as its bytes.
    QString dumpTextIn(const char* record, int field, qint64 row) const;

    void setValue(qint64 row, int field, const Value& value);

    /// The value of a field of a record held elsewhere; `row` only names it in messages.
    Value valueIn(const char* record, int field, qint64 row) const;
    /// Appends a field's bytes as the record stores them (of a memo, its pointer into the .MB),
    /// without decoding them; of a record held elsewhere, or of a row of a table read whole.
    void appendStoredField(const char* record, int field, QByteArray& out) const
    {
        const Field& spec = m_fields[static_cast<std::size_t>(field)];
        out.append(record + spec.offset, spec.size);
    }
    void appendStoredField(qint64 row, int field, QByteArray& out) const;
    /// Sets a field of a record held elsewhere; `row` only names it in messages.
    void setValueIn(char* record, int field, const Value& value, qint64 row);
    /// Numbers a new record's autoincrement fields from the table's counter.
    void numberNew(char* record, qint64 row);

    /// The data blocks in the order of the chain: their offset in the file and their record count.
    struct ChainBlock
    {
        qint64 offset = 0;
        int records = 0;
    };
    const std::vector<ChainBlock>& chain() const { return m_chain; }
    int recordSize() const { return m_recordSize; }
    int blockSize() const { return m_blockSize; }
    qint64 fileSize() const { return m_fileSize; }
    /// Offset of the first record in a block.
    static constexpr int BlockHeaderSize = 6;
    int recordsPerBlock() const;
    /// The blocks a table of that many records takes; raises StoreError past the format's limit.
    qint64 blocksFor(qint64 records) const;
    /// The header of this table holding that many records in blocks 1, 2, 3 ... in chain order.
    QByteArray headerFor(qint64 records) const;
    /// Clears a block and writes its header: the index-th of `blocks`, holding `count` records.
    void fillBlock(char* block, qint64 index, qint64 blocks, int count) const;
    /// Adds a blank row at the end, an autoincrement field numbered; gives its index.
    qint64 appendRow();
    void removeRow(qint64 row);
    /// Gives the last positions.size() rows their places: as if each, in turn, were inserted so as
    /// to become the positions[i]-th live row (from 0). Positions ascend. The rows' indexes change.
    void placeLastRows(const std::vector<qint64>& positions);
    bool changed() const { return m_changed; }

    /// Refuses a table file, or its primary index or folder, that the process may not write; for a
    /// link, its target. Raises StoreError.
    static void requireWritable(const QString& path, const QString& indexPath = QString());
    /// Refuses, naming the file and the reason, what this writer must not change: secondary
    /// indexes, lock files of another program that is or may be running, a file or folder the
    /// process may not write.
    void checkWritable() const;
    /// The sort order byte of the header, which orders text keys.
    int sortOrder() const { return m_sortOrder; }
    static constexpr int AsciiSortOrder = 0x00;
    /// Whether text keys of this table can be put in the order its sort order gives.
    bool knownSortOrder() const;
    /// The most records a keyed table of this shape can hold with a key of `keySize` bytes whose
    /// primary index has blocks of `indexBlockSize` bytes.
    qint64 keyedRowLimit(int keySize, int indexBlockSize) const;
    /// Refuses a keyed table in which two records have the same primary key, naming the key.
    void checkKeys() const;
    /// Writes the table (and a rebuilt primary index beside it, when the table has one) to new
    /// files named `dbPath` and `pxPath`; gives false for the index when there is none to write.
    /// `newFiles`: neither may exist yet (temporary files of a commit), as for BlockWriter.
    bool save(const QString& dbPath, const QString& pxPath, bool newFiles = false) const;
    /// The primary index file of a keyed table: the one it has, or the one a save writes beside it.
    QString primaryIndexPath() const;

private:
    ParadoxTable() = default;
    const char* at(qint64 offset) const
    {
        return offset < m_fileSize ? m_data.constData() + offset : m_appended.constData() + (offset - m_fileSize);
    }
    const char* record(qint64 row) const { return at(m_rows[static_cast<std::size_t>(row)]); }
    char* mutableRecord(qint64 row);
    void parseHeader(const QByteArray& bytes, int codePage);
    void walkChain(const std::function<bool(qint64, char*)>& readBlockHeader);
    QString decodeText(const char* bytes, int size) const;
    QByteArray blobContents(const char* bytes, const Field& field, bool* missing) const;
    QByteArray encodeText(const QString& text, int size, qint64 row, const Field& field) const;
    [[noreturn]] void fail(const QString& what) const;
    int compareKeys(const char* a, const char* b) const;
    QByteArray newPrimaryIndexHeader() const;
    QByteArray buildPrimaryIndex(const std::vector<QByteArray>& firstKeys, const std::vector<int>& counts) const;

    QString m_path;
    QByteArray m_header;
    std::vector<Field> m_fields;
    int m_version = 0;
    int m_recordSize = 0;
    int m_blockSize = 0;
    int m_keyFields = 0;
    int m_codePage = 0;
    int m_sortOrder = 0;
    bool m_encrypted = false;
    QByteArray m_data; // the file as it was read; records change here in place
    qint64 m_fileSize = 0;
    QByteArray m_appended;      // records added since the table was read
    std::vector<qint64> m_rows; // offset of each row's record in the file, or past it in m_appended; -1 when deleted
    qint64 m_liveRows = 0;
    qint32 m_autoInc = 0;
    bool m_changed = false;
    bool m_headerOnly = false;
    std::vector<ChainBlock> m_chain;   // a table read header only
    std::shared_ptr<QFile> m_heldFile; // the file a table read header only keeps open
    mutable QByteArray m_blobFile;     // the .MB, read when first needed
    std::shared_ptr<CodePage> m_text;  // the table's code page
    mutable bool m_blobFileRead = false;
};

} // namespace advrestore
