#include "ValidityChecks.h"

#include "ParadoxBytes.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace advrestore::paradox {

namespace {

// The layout of a validity file of Paradox 4 and later (its version byte 0x09 to 0x0C), as the
// public descriptions give it and lekarstva.VAL confirms: a header, one entry per checked field
// from 0x35, and a footer that lists the table's fields, ending in their names.
constexpr int TieAt = 0x00;         // the table's byte 0x2E
constexpr int FileVersionAt = 0x01; // the table's version byte
constexpr int CheckCountAt = 0x02;  // entries from ChecksAt
constexpr int FooterAt = 0x09;      // 32 bits
constexpr int ReferentialAt = 0x0D; // 32 bits; 0 when the table takes part in none
constexpr int ChecksAt = 0x35;
constexpr int CheckSize = 0x1C;         // an entry without its values
constexpr int LookupSize = 0x1A + 0x36; // the lookup table's name, then bytes of the engine's own
constexpr int RelationshipSize = 0x1E0;
constexpr int RelationshipNameSize = 0x40;
constexpr int OldestVersion = 0x09;

[[noreturn]] void damaged(const QString& path, const QString& what)
{
    throw damagedError(path, what);
}

} // namespace

ValidityChecks ValidityChecks::of(const TableDescription& table)
{
    const QString path = companionFile(table.path(), QStringLiteral("val"));
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotReadError(path, file.errorString());
    return parse(file.readAll(), table, path);
}

ValidityChecks ValidityChecks::parse(const QByteArray& bytes, const TableDescription& table, const QString& path)
{
    ValidityChecks checks;
    checks.m_path = path;
    const char* b = bytes.constData();
    const qint64 size = bytes.size();
    if (size < ChecksAt)
        damaged(path, QCoreApplication::translate("Store", "the validity file is cut short (%1 bytes)").arg(size));
    if (b[TieAt] != table.header()[0x2E] || static_cast<quint8>(b[FileVersionAt]) != table.version())
        damaged(path, QCoreApplication::translate(
                          "Store", "the validity file does not belong to the table (its bytes 0 and 1 are %1 and "
                                   "%2, the table's bytes 0x2E and 0x39 are %3 and %4)")
                          .arg(static_cast<quint8>(b[TieAt]))
                          .arg(static_cast<quint8>(b[FileVersionAt]))
                          .arg(static_cast<quint8>(table.header()[0x2E]))
                          .arg(table.version()));
    if (table.version() < OldestVersion)
        throw unsupportedError(path, QCoreApplication::translate(
                                         "Store", "a validity file of a table before Paradox 4, which this program "
                                                  "cannot read"));

    // The footer: the fields the checks name, matched to the table's by name.
    const qint64 footer = le32(b + FooterAt);
    if (footer < ChecksAt || footer + 6 > size)
        damaged(path, QCoreApplication::translate("Store", "its footer lies outside the file"));
    const int listed = static_cast<int>(le16(b + footer));
    if (footer + 6 + qint64{listed} * 4 > size || listed > static_cast<int>(table.fields().size()) + 255)
        damaged(path, QCoreApplication::translate("Store", "its list of fields lies outside the file"));
    // The names end the file, each ending in a zero byte; the table's name before them takes 79
    // bytes in older files and 261 in Paradox 7's, so they are found from the end.
    std::vector<int> fieldOf(static_cast<std::size_t>(listed));
    qint64 end = size;
    for (int i = listed - 1; i >= 0; --i) {
        if (end <= footer || b[end - 1] != 0)
            damaged(path, QCoreApplication::translate("Store", "its field names are cut short"));
        qint64 start = end - 1;
        while (start > footer && b[start - 1] != 0)
            --start;
        const QString name = table.decodeText(b + start, static_cast<int>(end - 1 - start));
        const char type = typeLetter(static_cast<quint8>(b[footer + 6 + qint64{listed} * 2 + qint64{i} * 2]));
        const auto& fields = table.fields();
        const auto found = std::find_if(fields.begin(), fields.end(), [&](const Field& field) {
            return field.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (name.isEmpty() || found == fields.end() || found->type != type)
            damaged(path, QCoreApplication::translate(
                              "Store", "the validity file does not belong to the table: it has checks for a field "
                                       "%1 the table does not have")
                              .arg(name.isEmpty() ? QCoreApplication::translate("Store", "without a name") : name));
        fieldOf[static_cast<std::size_t>(i)] = static_cast<int>(found - fields.begin());
        end = start;
    }

    qint64 at = ChecksAt;
    const auto take = [&](qint64 count) {
        if (at + count > footer)
            damaged(path, QCoreApplication::translate("Store", "a validity check runs past the footer"));
        const char* p = b + at;
        at += count;
        return p;
    };
    const int count = static_cast<quint8>(b[CheckCountAt]);
    for (int i = 0; i < count; ++i) {
        const char* entry = take(CheckSize);
        const int listedField = static_cast<quint8>(entry[0]);
        if (listedField >= listed)
            damaged(path, QCoreApplication::translate("Store", "a validity check names field %1 of %2")
                              .arg(listedField + 1)
                              .arg(listed));
        FieldChecks field;
        field.field = fieldOf[static_cast<std::size_t>(listedField)];
        const Field& described = table.field(field.field);
        const int pictureSize = static_cast<quint8>(entry[1]);
        field.required = entry[2] == 1;
        // The four values are there where the engine left a non-zero pointer of its own.
        const auto present = [&](int offset) { return le32(entry + offset) != 0; };
        if (present(0x04))
            field.lookupTable = table.decodeText(take(LookupSize), 0x1A);
        if (present(0x0C))
            field.minimum = QByteArray(take(described.size), described.size);
        if (present(0x10))
            field.maximum = QByteArray(take(described.size), described.size);
        if (present(0x14))
            field.defaultValue = QByteArray(take(described.size), described.size);
        if (present(0x18) && pictureSize > 0)
            field.picture = table.decodeText(take(pictureSize), pictureSize);
        checks.m_fields.push_back(std::move(field));
    }

    // Referential integrity: a list of the relationships in which the table is the detail, or none
    // when it is the master of others.
    const qint64 referential = le32(b + ReferentialAt);
    if (referential != 0) {
        checks.m_referential = true;
        if (referential + 2 <= size) {
            const int relationships = static_cast<int>(le16(b + referential));
            for (int i = 0; i < relationships; ++i) {
                const qint64 name = referential + 2 + qint64{i} * RelationshipSize;
                if (name + RelationshipNameSize > size)
                    break;
                checks.m_relationships << table.decodeText(b + name, RelationshipNameSize);
            }
        }
    }
    return checks;
}

void ValidityChecks::fillDefaults(const RecordCodec& codec, char* record) const
{
    for (const FieldChecks& checks : m_fields) {
        const Field& field = codec.description().field(checks.field);
        if (!checks.defaultValue.isEmpty() && allZero(record + field.offset, field.size))
            std::memcpy(record + field.offset, checks.defaultValue.constData(), static_cast<std::size_t>(field.size));
    }
}

QStringList ValidityChecks::broken(const RecordCodec& codec, const char* record, const std::vector<int>& fields) const
{
    QStringList found;
    const TableDescription& table = codec.description();
    QByteArray limit;
    for (const FieldChecks& checks : m_fields) {
        if (!fields.empty() && std::find(fields.begin(), fields.end(), checks.field) == fields.end())
            continue;
        const Field& field = table.field(checks.field);
        if (allZero(record + field.offset, field.size)) {
            if (checks.required)
                found << QCoreApplication::translate("Store", "%1 is blank, but a value is required").arg(field.name);
            continue;
        }
        // A limit is compared as a key compares the field: the limit in a record of its own.
        const auto compared = [&](const QByteArray& value) {
            limit.fill('\0', table.recordSize());
            std::memcpy(limit.data() + field.offset, value.constData(), static_cast<std::size_t>(field.size));
            return codec.compareField(record, limit.constData(), checks.field);
        };
        const auto shown = [&](const char* bytes) { return codec.dumpText(bytes, checks.field, 0); };
        if (!checks.minimum.isEmpty() && compared(checks.minimum) < 0)
            found << QCoreApplication::translate("Store", "%1 is %2, below its minimum %3")
                         .arg(field.name, shown(record), shown(limit.constData()));
        if (!checks.maximum.isEmpty() && compared(checks.maximum) > 0)
            found << QCoreApplication::translate("Store", "%1 is %2, above its maximum %3")
                         .arg(field.name, shown(record), shown(limit.constData()));
    }
    return found;
}

void ValidityChecks::require(const RecordCodec& codec, const char* record, qint64 row,
                             const std::vector<int>& fields) const
{
    const QStringList found = broken(codec, record, fields);
    if (!found.isEmpty())
        throw invalidValueError(QDir::toNativeSeparators(codec.description().path()),
                                QCoreApplication::translate(
                                    "Store", "row %1 would break the validity checks of %2: %3; nothing was written")
                                    .arg(row + 1)
                                    .arg(QDir::toNativeSeparators(m_path), found.join(QStringLiteral("; "))));
}

} // namespace advrestore::paradox
