#pragma once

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
    void setValue(char* record, int field, const Value& value, qint64 row) const;
    /// Numbers a new record's autoincrement fields from `counter`, which counts on.
    void numberNew(char* record, qint64 row, qint32& counter) const;
    /// Orders two records by their primary key, as the table's index orders them: <0, 0, >0.
    int compareKeys(const char* a, const char* b) const;
    /// Orders two records by one field as a key orders it: blank first, text by the sort order.
    int compareField(const char* a, const char* b, int field) const;

private:
    QByteArray blobContents(const char* bytes, const Field& field, bool* missing) const;
    QByteArray encodeText(const QString& text, int size, qint64 row, const Field& field) const;

    std::shared_ptr<const TableDescription> m_description;
    mutable QByteArray m_blobFile; // the .MB, read when first needed
    mutable bool m_blobFileRead = false;
};

} // namespace advrestore::paradox
