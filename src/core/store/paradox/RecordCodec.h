#pragma once

#include "BlobFile.h"
#include "TableDescription.h"
#include "store/Value.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace advrestore::paradox {

/// The values in a table's records: each field decoded to a Value or to the text the dump shows,
/// and encoded back; the order of primary keys. A record is given as its bytes wherever it is held;
/// `row` only names it in messages. Raises StoreError.
class RecordCodec
{
public:
    explicit RecordCodec(std::shared_ptr<const TableDescription> description);

    const TableDescription& description() const { return *m_description; }

    /// A field's value. A blob (memo, binary, graphic…) whose contents lie in the blob file comes
    /// as its stored bytes followed by the contents, so that it can travel to another table; one
    /// whose contents cannot be read, as its stored bytes alone.
    Value value(const char* record, int field, qint64 row) const;
    /// The text the dump shows for a value: blank as empty, each type in its own form.
    QString dumpText(const char* record, int field, qint64 row) const;
    /// Appends a field's bytes as the record stores them (of a memo, its pointer into the .MB),
    /// without decoding them.
    void appendStored(const char* record, int field, QByteArray& out) const
    {
        const Field& stored = m_description->field(field);
        out.append(record + stored.offset, stored.size);
    }
    /// Sets a field. A blob value that carries its contents has them added to the table's blob
    /// file (the leader in the record); one of stored bytes alone is taken only when its contents
    /// lie in the record, and otherwise refused (Unsupported).
    void setValue(char* record, int field, const Value& value, qint64 row) const;
    /// Sets a field of a row given back to the table it came from: a blob value whose pointer still
    /// names its contents (holdsBlob()), or the stored bytes alone of a blob whose contents could
    /// not be read when the row left, as they are; any other value as setValue() sets it.
    void putBack(char* record, int field, const Value& value, qint64 row) const;
    /// Numbers a new record's autoincrement fields from `counter`, which counts on.
    void numberNew(char* record, qint64 row, qint32& counter) const;
    /// Orders two records by their primary key, as the table's index orders them: <0, 0, >0.
    int compareKeys(const char* a, const char* b) const;
    /// Orders two records by one field as a key orders it: blank first, text by the sort order.
    int compareField(const char* a, const char* b, int field) const;

    /// Of a blob field's value that carries its contents (see value()): whether the pointer in it
    /// names a blob of this table's blob file that holds those very contents, so that the value's
    /// stored bytes can be put back as they are (a row given back to the table it came from).
    bool holdsBlob(const QByteArray& value, int field) const;
    /// The table's blob file: what a change added to it, and where.
    BlobFile& blobs() const;
    /// Whether blobs were added to the blob file or freed in it.
    bool blobsChanged() const { return m_blobs && m_blobs->changed(); }
    /// Frees the blobs of a record the table no longer holds, as the engine frees them when it
    /// deletes a record; the blob file shows it when it is written.
    void releaseBlobs(const char* record) const;
    /// Whether the table has a blob field whose contents may lie in a blob file that is there.
    bool mayHoldBlobs() const;

private:
    QByteArray blobContents(const char* bytes, const Field& field, bool* missing) const;
    QByteArray encodeText(const QString& text, int size, qint64 row, const Field& field) const;

    std::shared_ptr<const TableDescription> m_description;
    mutable std::unique_ptr<BlobFile> m_blobs; // opened when first needed
};

} // namespace advrestore::paradox
