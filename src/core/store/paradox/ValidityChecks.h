#pragma once

#include "RecordCodec.h"
#include "TableDescription.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace advrestore::paradox {

/// The validity checks a table's validity file (.VAL) holds: per field, whether a value is
/// required, its minimum, maximum and default (stored as the table stores values), its picture and
/// its lookup table; and whether the table takes part in referential integrity. Raises StoreError.
class ValidityChecks
{
public:
    /// The checks of `table`: none when it has no validity file. Refuses (Damaged) a validity file
    /// that cannot be read, that does not belong to the table (its first byte against the table's
    /// 0x2E) or whose fields are not the table's.
    static ValidityChecks of(const TableDescription& table);
    /// The checks in `bytes`, a validity file's contents, for `table`; `path` names the file.
    static ValidityChecks parse(const QByteArray& bytes, const TableDescription& table, const QString& path);

    struct FieldChecks
    {
        int field = 0; // in the table
        bool required = false;
        QByteArray minimum; // the field's bytes as a record holds them; empty when not set
        QByteArray maximum;
        QByteArray defaultValue;
        QString picture;
        QString lookupTable;
    };

    /// The validity file, empty when the table has none.
    const QString& path() const { return m_path; }
    const std::vector<FieldChecks>& fields() const { return m_fields; }
    /// Whether the table takes part in referential integrity (as master or as detail), which the
    /// engine keeps and this program does not.
    bool referentialIntegrity() const { return m_referential; }
    /// The names of the relationships where the file names them.
    const QStringList& relationships() const { return m_relationships; }

    /// Gives each blank field of a new record that has a default its default, as the engine does
    /// when a record is added.
    void fillDefaults(const RecordCodec& codec, char* record) const;
    /// What the record breaks, one text per broken check ("FNumber is blank, but a value is
    /// required"); only the fields in `fields` are looked at, every field when it is empty.
    QStringList broken(const RecordCodec& codec, const char* record, const std::vector<int>& fields = {}) const;
    /// Refuses (InvalidValue) a record that breaks a check, naming the table, the row (from 1)
    /// and each broken check.
    void require(const RecordCodec& codec, const char* record, qint64 row, const std::vector<int>& fields = {}) const;

private:
    QString m_path;
    std::vector<FieldChecks> m_fields;
    bool m_referential = false;
    QStringList m_relationships;
};

} // namespace advrestore::paradox
