/*
 * Reads and checks the header of a Paradox table or secondary-index file, then serves it to the
 * code that reads records and writes new files. `read` takes the fixed 0x58-byte head, then as
 * much more of the header as its size field names, and hands it to `parse`. `parse` checks the
 * shape, decodes each field's descriptor and name in the table's code page, and keeps the header
 * bytes whole. `headerFor` and `fillBlock` later build a new file from those kept bytes, using the
 * records-per-block arithmetic of `blocksFor`; the path helpers place the companion index files.
 */
#include "TableDescription.h"

#include "CodePage.h"
#include "ParadoxBytes.h"
#include "SortOrder.h"
#include "store/StoreError.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

namespace advrestore::paradox {

TableDescription TableDescription::read(QIODevice& device, qint64 fileSize, const QString& path, int codePage)
{
    TableDescription description;
    description.m_path = path;
    description.m_fileSize = fileSize;
    // The header size sits inside the first 0x58 bytes, so those are read before the rest can be
    // sized.
    QByteArray head = device.read(0x58);
    if (head.size() == 0x58) {
        const qint64 headerSize = le16(head.constData() + HeaderSizeAt);
        // The rest is capped at the file size, and `max` keeps the count from going negative. For
        // example, a header size of 0x800 in a 0x400-byte file reads only to 0x400; `parse` then
        // refuses it because the header size exceeds the bytes read.
        head += device.read(std::max<qint64>(0, std::min(headerSize, fileSize) - head.size()));
    }
    // The device error is checked only after both reads, and only on file devices. A short read on
    // any other device shows up as a failure in `parse`.
    if (const auto* file = qobject_cast<QFileDevice*>(&device); file && file->error() != QFileDevice::NoError)
        throw tableFileUnreadableError(path);
    description.parse(head, codePage);
    return description;
}

void TableDescription::fail(const QString& what) const
{
    throw damagedError(m_path, what);
}

// Key fields are the leading m_keyFields fields, which `parse` bounds by the field count.
int TableDescription::keySize() const
{
    int size = 0;
    for (int i = 0; i < m_keyFields; ++i)
        size += m_fields[static_cast<std::size_t>(i)].size;
    return size;
}

void TableDescription::parse(const QByteArray& bytes, int codePage)
{
    const char* p = bytes.constData();
    // This runs before any fixed offset is read, so every read below 0x58 stays inside `bytes`.
    if (bytes.size() < 0x58)
        fail(QCoreApplication::translate("Store", "the file is too short for a Paradox table"));
    m_recordSize = static_cast<int>(le16(p + RecordSizeAt));
    const int headerSize = static_cast<int>(le16(p + HeaderSizeAt));
    const int fileType = static_cast<quint8>(p[FileTypeAt]);
    m_blockSize = static_cast<quint8>(p[BlockKbAt]) * 1024;
    m_version = static_cast<quint8>(p[VersionAt]);
    const int fieldCount = static_cast<int>(le16(p + FieldCountAt));
    // A table keyed (0) or not (2); or the records of a secondary index, keyed on its indexed and
    // the table's key fields: single-field (3, 5 maintained) or named (6, 8 maintained).
    const bool index = fileType == 3 || fileType == 5 || fileType == 6 || fileType == 8;
    m_kind = index ? Kind::SecondaryIndex : Kind::Table;
    m_maintained = fileType == 5 || fileType == 8;
    // An unkeyed table (type 2) keeps 0 key fields, so `keyed()` is false for it.
    m_keyFields = fileType == 0 || index ? static_cast<int>(le16(p + KeyFieldsAt)) : 0;
    m_sortOrder = static_cast<quint8>(p[SortOrderAt]);
    if ((fileType != 0 && fileType != 2 && !index) || headerSize > bytes.size() || headerSize > m_fileSize ||
        m_recordSize <= 0 || m_blockSize == 0 || fieldCount <= 0)
        fail(QCoreApplication::translate("Store", "not a Paradox table, or its header is damaged"));
    if (m_keyFields > fieldCount)
        fail(QCoreApplication::translate("Store", "the header names %1 key fields but the table has %2 fields")
                 .arg(m_keyFields)
                 .arg(fieldCount));
    // A record must fit in one block beside the 6-byte block header; a 1 KB block allows at most
    // 1018 bytes. Together with m_recordSize > 0, this makes `recordsPerBlock` at least 1, so
    // `blocksFor` never divides by zero.
    if (m_recordSize > m_blockSize - BlockHeaderSize)
        fail(QCoreApplication::translate("Store", "a record of %1 bytes does not fit in a block of %2 bytes")
                 .arg(m_recordSize)
                 .arg(m_blockSize));
    m_header = bytes.left(headerSize);
    // Paradox 4 and later add a second header part at 0x58 and keep the code page there.
    const bool laterHeader = m_version >= 5;
    const int descriptorsAt = laterHeader ? 0x78 : 0x58;
    if (headerSize < descriptorsAt)
        fail(QCoreApplication::translate("Store", "not a Paradox table, or its header is damaged"));
    const bool encrypted = laterHeader ? le32(p + Encryption2At) != 0 : le32(p + Encryption1At) != 0;
    if (encrypted)
        throw unsupportedError(m_path,
                               QCoreApplication::translate("Store", "the table is encrypted (password protected)"));
    // A caller's code page wins. Failing that, the later header's own field is used; then the sort
    // order's code page; then 437.
    m_codePage = codePage ? codePage : laterHeader ? static_cast<int>(le16(p + CodePageAt)) : 0;
    // A header without a code page, as every version 3 header and some later ones: the DOS code
    // page the engine used then.
    // A header without a code page (versions 3 and 4) has it from its language driver.
    if (m_codePage == 0)
        m_codePage = SortOrder::codePageOf(m_sortOrder);
    if (m_codePage == 0)
        m_codePage = 437;
    if (!CodePage::supported(m_codePage))
        throw unsupportedError(m_path,
                               QCoreApplication::translate("Store", "code page %1 is not supported").arg(m_codePage));
    m_text = std::make_shared<CodePage>(m_codePage);
    m_autoInc = static_cast<qint32>(le32(p + AutoIncAt));

    const int tableNameSize = m_version >= 0x0C ? 261 : 79;
    // This skips the descriptors (2 bytes per field), 4 bytes, 4 more per field and the table
    // name. For 3 fields in a version 0x0C header: 0x78 + 6 + 4 + 12 + 261 = 403.
    qsizetype namesAt = descriptorsAt + 2 * fieldCount + 4 + 4 * fieldCount + tableNameSize;
    if (namesAt > headerSize)
        fail(QCoreApplication::translate("Store", "the field list does not fit in the header"));
    int offset = 0;
    for (int i = 0; i < fieldCount; ++i) {
        Field field;
        const int code = static_cast<quint8>(p[descriptorsAt + 2 * i]);
        const int size = static_cast<quint8>(p[descriptorsAt + 2 * i + 1]);
        field.type = typeLetter(code);
        field.size = size;
        // A BCD field's size byte holds its digits; in the record it always takes 17 bytes.
        if (field.type == '#') {
            field.digits = size;
            field.size = 17;
        }
        // Offsets are running sums of sizes, which must add up to the record size (checked after
        // the loop).
        field.offset = offset;
        offset += field.size;
        // Each name ends in a zero byte, and that byte must lie inside the header.
        const qsizetype end = bytes.indexOf('\0', namesAt);
        if (end < 0 || end >= headerSize)
            fail(QCoreApplication::translate("Store", "the field names do not fit in the header"));
        field.name = decodeText(p + namesAt, static_cast<int>(end - namesAt));
        namesAt = end + 1;
        if (!field.type)
            throw unsupportedError(m_path, QCoreApplication::translate("Store", "field %1 has the unknown type 0x%2")
                                               .arg(field.name)
                                               .arg(code, 2, 16, QChar(u'0')));
        // Every type has its own size; a blob keeps a 10-byte pointer after its leader.
        const int expected = QByteArrayView("S").contains(field.type)      ? 2
                             : QByteArrayView("ID+T").contains(field.type) ? 4
                             : QByteArrayView("N$@").contains(field.type)  ? 8
                             : field.type == 'L'                           ? 1
                                                                           : 0;
        // An expected size of 0 means the type has no fixed size. The message reports the raw size
        // byte, so a BCD field shows its digits there.
        if ((expected && field.size != expected) || field.size == 0 || (isBlob(field.type) && field.size < 10) ||
            (field.type == '#' && field.digits > 32))
            fail(QCoreApplication::translate("Store", "field %1 of type %2 cannot be %3 bytes long")
                     .arg(field.name)
                     .arg(QChar(QLatin1Char(field.type)))
                     .arg(size));
        m_fields.push_back(field);
    }
    if (offset != m_recordSize)
        fail(QCoreApplication::translate("Store", "the fields take %1 bytes but a record has %2")
                 .arg(offset)
                 .arg(m_recordSize));
    // Later headers name, after the fields, a number for each (a table: its place; an index: the
    // field of the table it holds, from 1, 0x8000 marking a descending one), then the sort order's
    // name and, in an index, its own name.
    if (namesAt + 2 * fieldCount > headerSize) {
        // Without room for the field numbers, a table is accepted with no sort order name, but an
        // index is refused, since it needs them.
        if (m_kind == Kind::SecondaryIndex)
            fail(QCoreApplication::translate("Store", "the index's field numbers do not fit in its header"));
        return;
    }
    if (m_kind == Kind::SecondaryIndex)
        for (int i = 0; i < fieldCount; ++i)
            m_indexFieldNumbers.push_back(static_cast<int>(le16(p + namesAt + 2 * i)));
    namesAt += 2 * fieldCount;
    // Unlike the field names, a missing terminator here yields an empty name rather than a
    // failure, and namesAt moves on only after a name is read.
    const auto text = [&] {
        const qsizetype end = bytes.indexOf('\0', namesAt);
        if (end < 0 || end >= headerSize)
            return QString();
        const QString read = decodeText(p + namesAt, static_cast<int>(end - namesAt));
        namesAt = end + 1;
        return read;
    };
    m_sortOrderName = text();
    if (m_kind == Kind::SecondaryIndex)
        m_indexName = text();
}

// Every letter not listed, BCD '#' included, becomes a Blob. Only an autoincrement '+' field is
// marked as the row identity.
Fields TableDescription::storeFields() const
{
    Fields result;
    for (const Field& field : m_fields) {
        FieldInfo info;
        info.name = field.name;
        switch (field.type) {
        case 'A':
            info.kind = FieldKind::Text;
            info.width = field.size;
            break;
        case 'S':
        case 'I':
        case '+':
        case 'L':
            info.kind = FieldKind::Integer;
            break;
        case 'D':
        case 'T':
        case '@':
            info.kind = FieldKind::DateTime;
            break;
        case 'N':
        case '$':
            info.kind = FieldKind::Number;
            break;
        default:
            info.kind = FieldKind::Blob;
        }
        info.rowIdentity = field.type == '+';
        result.push_back(info);
    }
    return result;
}

// Decoding stops at the first zero inside `size`. All-ASCII text is taken as Latin-1 without the
// code page.
QString TableDescription::decodeText(const char* bytes, int size) const
{
    int length = 0;
    while (length < size && bytes[length] != 0)
        ++length;
    // Text of plain ASCII reads the same in every code page these tables use.
    const bool ascii = std::all_of(bytes, bytes + length, [](char c) { return static_cast<quint8>(c) < 0x80; });
    if (ascii)
        return QString::fromLatin1(bytes, length);
    return m_text->decode(QByteArrayView(bytes, length));
}

int TableDescription::recordsPerBlock() const
{
    // Integer division: a 2048-byte block holds (2048 − 6) / 100 = 20 records of 100 bytes.
    return (m_blockSize - BlockHeaderSize) / m_recordSize;
}

qint64 TableDescription::blocksFor(qint64 records) const
{
    const int perBlock = recordsPerBlock();
    // Rounds up, and 0 records give 0 blocks. For example, 41 records at 20 per block give 3
    // blocks.
    const qint64 blocks = (records + perBlock - 1) / perBlock;
    // Block numbers are written as 16-bit values, so 65535 is the most a file can have.
    if (blocks > 65535)
        throw unsupportedError(m_path, QCoreApplication::translate(
                                           "Store", "%1 records need more blocks than a table of %2 KB blocks can have")
                                           .arg(records)
                                           .arg(m_blockSize / 1024));
    return blocks;
}

// Only the counts, the chain ends, the autoincrement counter and the free-block field change;
// every other byte is kept as read. Blocks run 1 to n, and the first block is 0 when there are no
// records.
QByteArray TableDescription::headerFor(qint64 records, qint32 autoIncrement) const
{
    const qint64 blocks = blocksFor(records);
    QByteArray header = m_header;
    char* h = header.data();
    putLe32(h + RecordCountAt, static_cast<quint32>(records));
    putLe16(h + BlocksUsedAt, static_cast<quint32>(blocks));
    putLe16(h + FileBlocksAt, static_cast<quint32>(blocks));
    putLe16(h + BlocksAgainAt, static_cast<quint32>(blocks));
    putLe16(h + FirstBlockAt, blocks ? 1 : 0);
    putLe16(h + LastBlockAt, static_cast<quint32>(blocks));
    putLe32(h + AutoIncAt, static_cast<quint32>(autoIncrement));
    putLe16(h + FirstFreeBlockAt, 0);
    return header;
}

// Block numbers are from 1. The first word is the next block (index + 2), or 0 for the last block.
// The second is the previous block, which is 0 for the first. The third is the offset of the last
// record: 3 records of 100 bytes give 200.
void TableDescription::fillBlock(char* block, qint64 index, qint64 blocks, int count) const
{
    std::memset(block, 0, static_cast<std::size_t>(m_blockSize));
    putLe16(block, index + 1 < blocks ? static_cast<quint32>(index + 2) : 0);
    putLe16(block + 2, static_cast<quint32>(index));
    putLe16(block + 4, static_cast<quint32>((count - 1) * m_recordSize));
}

// The suffix's first letter becomes Y, so .X02 gives .Y02. A companion file that already exists is
// preferred; otherwise the suffix is upper case.
QString TableDescription::indexTreePath(const QString& indexPath)
{
    const QFileInfo info(indexPath);
    const QString tree = u'Y' + info.suffix().mid(1);
    const QString existing = companionFile(indexPath, tree);
    return existing.isEmpty() ? info.dir().filePath(info.completeBaseName() + u'.' + tree.toUpper()) : existing;
}

// An unkeyed file has no primary index. The records of a secondary index have their tree in its
// place.
QString TableDescription::primaryIndexPath() const
{
    if (!keyed())
        return {};
    const QFileInfo info(m_path);
    if (m_kind == Kind::SecondaryIndex)
        return indexTreePath(m_path);
    const QString existing = companionFile(m_path, QStringLiteral("px"));
    if (!existing.isEmpty())
        return existing;
    // A keyed table without its index gets one written beside it, named as the engine names it.
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".PX"));
}

bool TableDescription::knownSortOrder() const
{
    // ascii (by the bytes); the Cyrillic drivers by their published weights (SortOrder); and the
    // Windows and international orders (DBWINUS0, ANSIINTL), which compare text without regard to
    // case first, then with it, as the keyed tables written by the engine show.
    return m_sortOrder == AsciiSortOrder || SortOrder::of(m_sortOrder, m_codePage) || m_sortOrder == 0x4C ||
           m_sortOrder == 0x62;
}

} // namespace advrestore::paradox
