#pragma once

#include "RecordCodec.h"
#include "TableDescription.h"
#include "store/Value.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace advrestore {

namespace paradox {
class ValidityChecks;
}

/// One Paradox table file (.DB, versions 3.0 to 7) held in memory: its description, and its
/// records in the logical order of the block chain. Rows can be read, changed in place, appended
/// and deleted; save() writes a new file with every header byte it does not own unchanged and,
/// for a keyed table, the records in key order beside a rebuilt primary index. Raises StoreError.
class ParadoxTable
{
public:
    using Field = paradox::Field;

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
    /// records are read whole: a change made to the file afterwards by another program does not
    /// reach the table in memory.
    static ParadoxTable load(const QString& path, int codePage = 0);
    /// The same from a device open for reading at the table's first byte; `path` names the table in
    /// messages and places its memo and primary index files beside it.
    static ParadoxTable load(QIODevice& device, const QString& path, int codePage = 0);

    ParadoxTable(ParadoxTable&&) = default;
    ParadoxTable& operator=(ParadoxTable&&) = default;
    ParadoxTable(const ParadoxTable&) = delete;
    ParadoxTable& operator=(const ParadoxTable&) = delete;

    const paradox::TableDescription& description() const { return *m_description; }
    const paradox::RecordCodec& codec() const { return *m_codec; }
    const QString& path() const { return m_description->path(); }
    const std::vector<Field>& paradoxFields() const { return m_description->fields(); }
    /// The fields as the store describes them.
    Fields fields() const { return m_description->storeFields(); }
    int codePage() const { return m_description->codePage(); }
    int version() const { return m_description->version(); }
    int keyFields() const { return m_description->keyFields(); }
    bool keyed() const { return m_description->keyed(); }
    int sortOrder() const { return m_description->sortOrder(); }
    bool knownSortOrder() const { return m_description->knownSortOrder(); }
    qint64 fileSize() const { return m_description->fileSize(); }

    /// Rows ever held, deleted ones included; a row's index is its identity.
    qint64 rowSlots() const { return static_cast<qint64>(m_rows.size()); }
    bool deleted(qint64 row) const { return m_rows[static_cast<std::size_t>(row)] < 0; }
    qint64 liveRows() const { return m_liveRows; }

    Value value(qint64 row, int field) const { return m_codec->value(record(row), field, row); }
    /// The text the dump shows for a value: blank as empty, each type in its own form.
    QString dumpText(qint64 row, int field) const { return m_codec->dumpText(record(row), field, row); }
    void setValue(qint64 row, int field, const Value& value)
    {
        m_codec->setValue(mutableRecord(row), field, value, row);
    }
    /// Sets a field to a value read from this very table, as it was stored: a blob whose contents
    /// are still where its pointer says (RecordCodec::holdsBlob), or whose contents could not be
    /// read, keeps its pointer; any other value is set as by setValue().
    void putBack(qint64 row, int field, const Value& value);
    /// Appends a field's bytes as the record stores them (of a memo, its pointer into the .MB).
    void appendStoredField(qint64 row, int field, QByteArray& out) const
    {
        m_codec->appendStored(record(row), field, out);
    }

    /// A row's record as the table holds it now.
    const char* recordData(qint64 row) const { return record(row); }
    /// Gives the blank fields of a row that have a default in `checks` their default.
    void fillDefaults(qint64 row, const paradox::ValidityChecks& checks);

    /// Adds a blank row at the end, an autoincrement field numbered; gives its index.
    qint64 appendRow();
    void removeRow(qint64 row);
    /// Gives the last positions.size() rows their places: as if each, in turn, were inserted so as
    /// to become the positions[i]-th live row (from 0). Positions ascend. The rows' indexes change.
    void placeLastRows(const std::vector<qint64>& positions);
    bool changed() const { return m_changed; }
    /// The place (from 0) each row takes in the file save() writes, by its index; -1 for a row
    /// removed. Rows placed by placeLastRows() are placed already.
    std::vector<qint64> placesAfterSave() const;

    /// Refuses, naming the file and the reason, what this writer must not change (paradox::checkWritable).
    /// Gives the table's validity checks.
    paradox::ValidityChecks checkWritable() const;
    /// Refuses a keyed table in which two records have the same primary key, naming the key, or
    /// one that holds more records than its primary index can count.
    void checkKeys() const;
    /// A secondary index rebuilt by save(): the one beside the table, and where its new records
    /// and tree go.
    struct SecondaryIndexFiles
    {
        QString index;
        QString newIndex;
        QString newTree;
    };
    /// Writes the table (and a rebuilt primary index beside it, when the table has one) to new
    /// files named `dbPath` and `pxPath`; gives false for the index when there is none to write.
    /// `newFiles`: neither may exist yet (temporary files of a commit), as for BlockWriter. Each of
    /// `secondary` is rebuilt for the table as written. Blobs that changes added to the table's
    /// blob file are the caller's to write (codec().blobs().write()).
    bool save(const QString& dbPath, const QString& pxPath, bool newFiles = false,
              const std::vector<SecondaryIndexFiles>& secondary = {}) const;
    /// The primary index file of a keyed table: the one it has, or the one a save writes beside it.
    QString primaryIndexPath() const { return m_description->primaryIndexPath(); }

private:
    ParadoxTable() = default;
    const char* record(qint64 row) const { return m_records.constData() + m_rows[static_cast<std::size_t>(row)]; }
    char* mutableRecord(qint64 row);

    std::shared_ptr<const paradox::TableDescription> m_description;
    std::unique_ptr<paradox::RecordCodec> m_codec;
    QByteArray m_records;       // the blocks as read, then the records appended; changed in place
    std::vector<qint64> m_rows; // offset of each row's record in m_records; -1 when deleted
    qint64 m_liveRows = 0;
    qint32 m_autoInc = 0;
    bool m_changed = false;
};

} // namespace advrestore
