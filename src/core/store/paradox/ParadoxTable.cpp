#include "ParadoxTable.h"

#include "CodePage.h"
#include "SortOrder.h"
#include "TableCommit.h"
#include "platform/Platform.h"
#include "store/StoreError.h"
#include "store/TableStore.h"
#include "text/DateTimeText.h"
#include "text/DateTimeValue.h"
#include "text/TextRules.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace advrestore {

namespace {

// Header offsets. Everything outside the records is little-endian; values inside records are
// big-endian with the sign bit inverted.
constexpr int RecordSizeAt = 0x00;
constexpr int HeaderSizeAt = 0x02;
constexpr int FileTypeAt = 0x04;
constexpr int BlockKbAt = 0x05;
constexpr int RecordCountAt = 0x06;
constexpr int BlocksUsedAt = 0x0A;
constexpr int FileBlocksAt = 0x0C;
constexpr int FirstBlockAt = 0x0E;
constexpr int LastBlockAt = 0x10;
constexpr int IndexRootAt = 0x1E;
constexpr int IndexLevelsAt = 0x20;
constexpr int FieldCountAt = 0x21;
constexpr int KeyFieldsAt = 0x23;
constexpr int Encryption1At = 0x25;
constexpr int SortOrderAt = 0x29;
constexpr int VersionAt = 0x39;
constexpr int BlocksAgainAt = 0x3A; // the file's block count once more, in every real table
constexpr int AutoIncAt = 0x49;
constexpr int IndexLevelsOrOtherAt = 0x49; // in a primary index: often its level count
constexpr int FirstFreeBlockAt = 0x4D;
constexpr int Encryption2At = 0x5C;
constexpr int CodePageAt = 0x6A;

quint32 le16(const char* p)
{
    return static_cast<quint8>(p[0]) | static_cast<quint32>(static_cast<quint8>(p[1])) << 8;
}

quint32 le32(const char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

void putLe16(char* p, quint32 v)
{
    p[0] = static_cast<char>(v & 0xff);
    p[1] = static_cast<char>(v >> 8 & 0xff);
}

void putLe32(char* p, quint32 v)
{
    putLe16(p, v & 0xffff);
    putLe16(p + 2, v >> 16);
}

bool allZero(const char* p, int size)
{
    return std::all_of(p, p + size, [](char c) { return c == 0; });
}

// A record integer of 2 or 4 bytes: big-endian, sign bit inverted; all zero is blank.
std::optional<qint64> readInt(const char* p, int size)
{
    if (allZero(p, size))
        return std::nullopt;
    quint64 raw = 0;
    for (int i = 0; i < size; ++i)
        raw = raw << 8 | static_cast<quint8>(p[i]);
    const quint64 sign = quint64{1} << (size * 8 - 1);
    raw ^= sign;
    return static_cast<qint64>(raw & sign ? raw | ~(sign * 2 - 1) : raw);
}

void writeInt(char* p, int size, qint64 value)
{
    const quint64 sign = quint64{1} << (size * 8 - 1);
    quint64 raw = (static_cast<quint64>(value) & (sign * 2 - 1)) ^ sign;
    for (int i = size - 1; i >= 0; --i) {
        p[i] = static_cast<char>(raw & 0xff);
        raw >>= 8;
    }
}

// A record double: big-endian; the sign bit set when positive, every bit inverted when negative.
std::optional<double> readDouble(const char* p)
{
    if (allZero(p, 8))
        return std::nullopt;
    quint64 raw = 0;
    for (int i = 0; i < 8; ++i)
        raw = raw << 8 | static_cast<quint8>(p[i]);
    raw = raw & 0x8000000000000000ULL ? raw & 0x7fffffffffffffffULL : ~raw;
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

void writeDouble(char* p, double value)
{
    quint64 raw;
    std::memcpy(&raw, &value, sizeof raw);
    raw = std::signbit(value) ? ~raw : raw | 0x8000000000000000ULL;
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<char>(raw & 0xff);
        raw >>= 8;
    }
}

// Python's repr() of a double: the shortest digits that read back, in fixed notation for decimal
// exponents from -4 to 15 and scientific otherwise.
QString pythonRepr(double value)
{
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const int exponent = std::stoi(text.substr(e + 1));
    const bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    std::string out;
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += '.' + digits.substr(1);
        const std::string power = std::to_string(std::abs(exponent));
        out += std::string("e") + (exponent < 0 ? '-' : '+') + (power.size() < 2 ? "0" : "") + power;
    } else if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
        out = digits + std::string(static_cast<std::size_t>(exponent + 1) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + '.' +
              digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return QString::fromStdString((negative ? "-" : "") + out);
}

// A file that could not be written: the disk is full, or something else went wrong.
[[noreturn]] void writeFailed(const QFile& file)
{
    throw writeFailure(file.fileName(), &file);
}

QString companionFile(const QString& path, const QString& suffix)
{
    // Paradox does not care about case; real folders mix it ("zakazky.PX", "empty.mb").
    const QFileInfo info(path);
    const QDir dir = info.dir();
    const QString wanted = info.completeBaseName() + u'.' + suffix;
    for (const QString& name : dir.entryList(QDir::Files)) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    }
    return {};
}

char typeLetter(int code)
{
    switch (code) {
    case 0x01:
        return 'A';
    case 0x02:
        return 'D';
    case 0x03:
        return 'S';
    case 0x04:
        return 'I';
    case 0x05:
        return '$';
    case 0x06:
        return 'N';
    case 0x09:
        return 'L';
    case 0x0C:
        return 'M';
    case 0x0D:
        return 'B';
    case 0x0E:
        return 'F';
    case 0x0F:
        return 'O';
    case 0x10:
        return 'G';
    case 0x14:
        return 'T';
    case 0x15:
        return '@';
    case 0x16:
        return '+';
    case 0x17:
        return '#';
    case 0x18:
        return 'Y';
    default:
        return 0;
    }
}

bool isBlob(char type)
{
    return type == 'M' || type == 'F' || type == 'B' || type == 'O' || type == 'G';
}

} // namespace

void ParadoxTable::fail(const QString& what) const
{
    throw damagedError(m_path, what);
}

int ParadoxTable::createdSize(const Field& field)
{
    switch (field.type) {
    case 'A':
        return field.size;
    case 'S':
        return 2;
    case 'N':
    case '$':
    case '@':
        return 8;
    case 'L':
        return 1;
    default:
        return 4;
    }
}

int ParadoxTable::createdRecordSize(const std::vector<Field>& fields)
{
    int size = 0;
    for (const Field& field : fields)
        size += createdSize(field);
    return size;
}

void ParadoxTable::create(const QString& path, const std::vector<Field>& fields, int codePage, int blockKb,
                          int keyFields)
{
    const auto code = [](char type) {
        for (int c = 1; c < 0x20; ++c)
            if (typeLetter(c) == type)
                return c;
        return 0;
    };
    // The language driver of a table in the code page, with its sort-order byte, as the public lists
    // of the engine's drivers give them.
    const QByteArray driver = codePage == 1251  ? QByteArrayLiteral("ancyrr")
                              : codePage == 866 ? QByteArrayLiteral("cyrr")
                                                : QByteArrayLiteral("ANSIINTL");
    const quint8 sortOrder = codePage == 1251 ? 0x8F : codePage == 866 ? 0xC0 : 0x62;
    if (!CodePage::supported(codePage))
        throw unsupportedError(path, QStringLiteral("code page %1 is not supported").arg(codePage));

    const int headerSize = 0x800;
    QByteArray header(headerSize, '\0');
    char* h = header.data();
    const int n = static_cast<int>(fields.size());
    int recordSize = 0;
    QByteArray descriptors;
    QByteArray names;
    std::vector<qsizetype> nameOffsets;
    const CodePage text(codePage);
    for (const Field& field : fields) {
        const int size = createdSize(field);
        if (!code(field.type) || size <= 0 || size > 255)
            throw StoreError(QStringLiteral("Cannot create field %1 of type %2")
                                 .arg(field.name)
                                 .arg(QChar(QLatin1Char(field.type))));
        descriptors.append(static_cast<char>(code(field.type)));
        descriptors.append(static_cast<char>(size));
        const auto name = text.encode(field.name);
        if (!name)
            throw StoreError(
                QStringLiteral("The field name %1 cannot be written in code page %2").arg(field.name).arg(codePage));
        nameOffsets.push_back(names.size());
        names += *name;
        names += '\0';
        recordSize += size;
    }
    putLe16(h + RecordSizeAt, static_cast<quint32>(recordSize));
    putLe16(h + HeaderSizeAt, headerSize);
    if (keyFields < 0 || keyFields > n)
        throw StoreError(
            QStringLiteral("Cannot key %1 on %2 fields").arg(QDir::toNativeSeparators(path)).arg(keyFields));
    h[FileTypeAt] = keyFields ? 0 : 2;
    h[BlockKbAt] = static_cast<char>(blockKb);
    putLe16(h + FieldCountAt, static_cast<quint32>(n));
    putLe16(h + KeyFieldsAt, static_cast<quint32>(keyFields));
    putLe32(h + Encryption1At, 0xff00ff00U);
    h[SortOrderAt] = static_cast<char>(sortOrder);
    h[VersionAt] = 0x0C;
    putLe16(h + BlocksAgainAt, 0); // no blocks yet
    putLe16(h + 0x3E, 0x0f1f);
    putLe16(h + 0x58, 0x010c);
    putLe16(h + 0x5A, 0x010c);
    putLe16(h + 0x64, static_cast<quint32>(n + 1));
    putLe16(h + CodePageAt, static_cast<quint32>(codePage));

    // The rest of what every real version 7 header carries. Where the engine keeps the address of
    // a part of the header as it lay in memory, the address is that of a header loaded at
    // `MemoryImage`: the same shape, pointing where the engine's own do.
    constexpr quint32 MemoryImage = 0x08050000;
    constexpr quint32 NearImage = 0x0180;
    const quint32 descriptorsAt = 0x78;
    const quint32 namePointersAt = descriptorsAt + 2 * static_cast<quint32>(n);
    putLe16(h + 0x12, 5);
    h[0x2D] = 1; // change counts of a table just made
    h[0x2E] = 1;
    putLe32(h + 0x30, MemoryImage + namePointersAt);
    putLe32(h + 0x34, MemoryImage + descriptorsAt);
    putLe16(h + 0x51, NearImage + 2 * static_cast<quint32>(n) + 0x61);
    h[0x56] = 0x20;
    putLe16(h + 0x66, NearImage);
    h[0x6C] = 1;
    h[0x6D] = 1;
    putLe16(h + 0x6E, NearImage + 2 * static_cast<quint32>(n));
    h[0x70] = 1;

    qsizetype at = descriptorsAt;
    std::memcpy(h + at, descriptors.constData(), static_cast<std::size_t>(descriptors.size()));
    at += descriptors.size() + 4 + 4 * n;
    const QByteArray tableName = QFileInfo(path).fileName().toLatin1().left(260);
    std::memcpy(h + at, tableName.constData(), static_cast<std::size_t>(tableName.size()));
    // The pointers to the table's name and to each field's name.
    putLe32(h + namePointersAt, MemoryImage + static_cast<quint32>(at));
    at += 261;
    for (int i = 0; i < n; ++i)
        putLe32(h + namePointersAt + 4 + 4 * static_cast<quint32>(i),
                MemoryImage + static_cast<quint32>(at + nameOffsets[static_cast<std::size_t>(i)]));
    QByteArray tail = names;
    for (int i = 1; i <= n; ++i) {
        char number[2];
        putLe16(number, static_cast<quint32>(i));
        tail.append(number, 2);
    }
    tail += driver + '\0';
    if (at + tail.size() > headerSize)
        throw StoreError(
            QStringLiteral("The field list of %1 does not fit in a table header").arg(QDir::toNativeSeparators(path)));
    std::memcpy(h + at, tail.constData(), static_cast<std::size_t>(tail.size()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(header) != header.size())
        writeFailed(file);
    file.close();
    if (keyFields) {
        // Its primary index, empty.
        const ParadoxTable table = load(path);
        const QString index = table.primaryIndexPath();
        const QByteArray px = table.buildPrimaryIndex({}, {});
        QFile pxFile(index);
        if (!pxFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || pxFile.write(px) != px.size())
            writeFailed(pxFile);
    }
}

ParadoxTable ParadoxTable::load(const QString& path, int codePage)
{
    ParadoxTable table;
    table.m_path = path;
    QFile file(path);
    // Read whole, not mapped: another program may truncate the file while we work on it.
    if (!openTableFile(file))
        throw tableFileUnreadableError(path);
    table.m_data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw tableFileUnreadableError(path);
    file.close();
    table.m_fileSize = table.m_data.size();
    table.parseHeader(table.m_data, codePage);
    const char* p = table.m_data.constData();
    table.walkChain([&](qint64 at, char* blockHeader) {
        if (at + BlockHeaderSize > table.m_fileSize)
            return false;
        std::memcpy(blockHeader, p + at, BlockHeaderSize);
        return true;
    });
    table.m_liveRows = static_cast<qint64>(table.m_rows.size());
    return table;
}

ParadoxTable ParadoxTable::loadHeader(const QString& path, int codePage, FileHeld held)
{
    ParadoxTable table;
    table.m_path = path;
    table.m_headerOnly = true;
    auto opened = std::make_shared<QFile>(path);
    QFile& file = *opened;
    if (!openTableFile(file))
        throw tableFileUnreadableError(path);
    table.m_fileSize = file.size();
    QByteArray head = file.read(0x58);
    if (head.size() == 0x58) {
        const qint64 headerSize = le16(head.constData() + HeaderSizeAt);
        head += file.read(std::max<qint64>(0, std::min(headerSize, table.m_fileSize) - head.size()));
    }
    if (file.error() != QFileDevice::NoError)
        throw tableFileUnreadableError(path);
    table.parseHeader(head, codePage);
    table.walkChain([&](qint64 at, char* blockHeader) {
        return at + BlockHeaderSize <= table.m_fileSize && file.seek(at) &&
               file.read(blockHeader, BlockHeaderSize) == BlockHeaderSize;
    });
    if (held == FileHeld::Yes)
        table.m_heldFile = std::move(opened);
    return table;
}

void ParadoxTable::parseHeader(const QByteArray& bytes, int codePage)
{
    ParadoxTable& table = *this;
    const char* p = bytes.constData();
    if (bytes.size() < 0x58)
        table.fail(QStringLiteral("the file is too short for a Paradox table"));
    table.m_recordSize = static_cast<int>(le16(p + RecordSizeAt));
    const int headerSize = static_cast<int>(le16(p + HeaderSizeAt));
    const int fileType = static_cast<quint8>(p[FileTypeAt]);
    table.m_blockSize = static_cast<quint8>(p[BlockKbAt]) * 1024;
    table.m_version = static_cast<quint8>(p[VersionAt]);
    const int fieldCount = static_cast<int>(le16(p + FieldCountAt));
    table.m_keyFields = fileType == 0 ? static_cast<int>(le16(p + KeyFieldsAt)) : 0;
    table.m_sortOrder = static_cast<quint8>(p[SortOrderAt]);
    if ((fileType != 0 && fileType != 2) || headerSize > bytes.size() || headerSize > m_fileSize ||
        table.m_recordSize <= 0 || table.m_blockSize == 0 || fieldCount <= 0)
        table.fail(QStringLiteral("not a Paradox table, or its header is damaged"));
    if (table.m_keyFields > fieldCount)
        table.fail(QStringLiteral("the header names %1 key fields but the table has %2 fields")
                       .arg(table.m_keyFields)
                       .arg(fieldCount));
    if (table.m_recordSize > table.m_blockSize - BlockHeaderSize)
        table.fail(QStringLiteral("a record of %1 bytes does not fit in a block of %2 bytes")
                       .arg(table.m_recordSize)
                       .arg(table.m_blockSize));
    table.m_header = bytes.left(headerSize);
    // Paradox 4 and later add a second header part at 0x58 and keep the code page there.
    const bool laterHeader = table.m_version >= 5;
    const int descriptorsAt = laterHeader ? 0x78 : 0x58;
    if (headerSize < descriptorsAt)
        table.fail(QStringLiteral("not a Paradox table, or its header is damaged"));
    table.m_encrypted = laterHeader ? le32(p + Encryption2At) != 0 : le32(p + Encryption1At) != 0;
    if (table.m_encrypted)
        throw unsupportedError(table.m_path, QStringLiteral("the table is encrypted (password protected)"));
    table.m_codePage = codePage ? codePage : laterHeader ? static_cast<int>(le16(p + CodePageAt)) : 0;
    // A header without a code page, as every version 3 header and some later ones: the DOS code
    // page the engine used then.
    // A header without a code page (versions 3 and 4) has it from its language driver.
    if (table.m_codePage == 0)
        table.m_codePage = SortOrder::codePageOf(table.m_sortOrder);
    if (table.m_codePage == 0)
        table.m_codePage = 437;
    if (!CodePage::supported(table.m_codePage))
        throw unsupportedError(table.m_path, QStringLiteral("code page %1 is not supported").arg(table.m_codePage));
    table.m_text = std::make_shared<CodePage>(table.m_codePage);
    table.m_autoInc = static_cast<qint32>(le32(p + AutoIncAt));

    const int tableNameSize = table.m_version >= 0x0C ? 261 : 79;
    qsizetype namesAt = descriptorsAt + 2 * fieldCount + 4 + 4 * fieldCount + tableNameSize;
    if (namesAt > headerSize)
        table.fail(QStringLiteral("the field list does not fit in the header"));
    int offset = 0;
    for (int i = 0; i < fieldCount; ++i) {
        Field field;
        const int code = static_cast<quint8>(p[descriptorsAt + 2 * i]);
        const int size = static_cast<quint8>(p[descriptorsAt + 2 * i + 1]);
        field.type = typeLetter(code);
        field.size = size;
        if (field.type == '#') {
            field.digits = size;
            field.size = 17;
        }
        field.offset = offset;
        offset += field.size;
        const qsizetype end = bytes.indexOf('\0', namesAt);
        if (end < 0 || end >= headerSize)
            table.fail(QStringLiteral("the field names do not fit in the header"));
        field.name = table.decodeText(p + namesAt, static_cast<int>(end - namesAt));
        namesAt = end + 1;
        if (!field.type)
            throw unsupportedError(
                table.m_path,
                QStringLiteral("field %1 has the unknown type 0x%2").arg(field.name).arg(code, 2, 16, QChar(u'0')));
        // Every type has its own size; a blob keeps a 10-byte pointer after its leader.
        const int expected = QByteArrayView("S").contains(field.type)      ? 2
                             : QByteArrayView("ID+T").contains(field.type) ? 4
                             : QByteArrayView("N$@").contains(field.type)  ? 8
                             : field.type == 'L'                           ? 1
                                                                           : 0;
        if ((expected && field.size != expected) || field.size == 0 || (isBlob(field.type) && field.size < 10) ||
            (field.type == '#' && field.digits > 32))
            table.fail(QStringLiteral("field %1 of type %2 cannot be %3 bytes long")
                           .arg(field.name)
                           .arg(QChar(QLatin1Char(field.type)))
                           .arg(size));
        table.m_fields.push_back(field);
    }
    if (offset != table.m_recordSize)
        table.fail(QStringLiteral("the fields take %1 bytes but a record has %2").arg(offset).arg(table.m_recordSize));
}

void ParadoxTable::walkChain(const std::function<bool(qint64, char*)>& readBlockHeader)
{
    // The records in logical order: along the chain from the first block, which need not be the
    // order of the blocks in the file.
    const char* p = m_header.constData();
    const qint64 headerSize = m_header.size();
    const qint64 declared = le32(p + RecordCountAt);
    const int fileBlocks = static_cast<int>(le16(p + FileBlocksAt));
    // Blocks past the end of the file would be written as empty ones by a change.
    const qint64 present = (std::max<qint64>(0, m_fileSize - headerSize) + m_blockSize - 1) / m_blockSize;
    if (fileBlocks > present)
        fail(QStringLiteral("the header counts %1 blocks but the file holds %2").arg(fileBlocks).arg(present));
    std::unordered_set<int> seen;
    qint64 records = 0;
    if (!m_headerOnly)
        m_rows.reserve(static_cast<std::size_t>(std::min<qint64>(declared, m_fileSize / m_recordSize)));
    char blockHeader[BlockHeaderSize];
    for (int block = static_cast<int>(le16(p + FirstBlockAt)); block != 0;) {
        const qint64 at = headerSize + qint64{block - 1} * m_blockSize;
        if (block > fileBlocks || !seen.insert(block).second || !readBlockHeader(at, blockHeader))
            fail(QStringLiteral("the block chain is damaged at block %1").arg(block));
        const int lastOffset = static_cast<qint16>(le16(blockHeader + 4));
        const int count = lastOffset < 0 ? 0 : lastOffset / m_recordSize + 1;
        if (at + BlockHeaderSize + qint64{count} * m_recordSize > m_fileSize ||
            BlockHeaderSize + count * m_recordSize > m_blockSize)
            fail(QStringLiteral("block %1 claims more records than it holds").arg(block));
        if (m_headerOnly)
            m_chain.push_back({at, count});
        else
            for (int i = 0; i < count; ++i)
                m_rows.push_back(at + BlockHeaderSize + qint64{i} * m_recordSize);
        records += count;
        block = static_cast<int>(le16(blockHeader));
    }
    if (records != declared)
        fail(QStringLiteral("the header counts %1 records but the blocks hold %2").arg(declared).arg(records));
}

Fields ParadoxTable::fields() const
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

QString ParadoxTable::decodeText(const char* bytes, int size) const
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

QByteArray ParadoxTable::encodeText(const QString& text, int size, qint64 row, const Field& field) const
{
    // The field's width counts bytes: a double-byte code page holds fewer characters.
    std::optional<QByteArray> bytes = m_text->encode(text, size);
    if (!bytes)
        throw invalidValueError(
            QDir::toNativeSeparators(m_path),
            QStringLiteral("row %1, field %2: \"%3\" holds a character that code page %4 cannot hold")
                .arg(row + 1)
                .arg(field.name, text)
                .arg(m_codePage));
    return *bytes;
}

Value ParadoxTable::value(qint64 row, int index) const
{
    return valueIn(record(row), index, row);
}

Value ParadoxTable::valueIn(const char* record, int index, qint64 row) const
{
    const Field& field = m_fields[static_cast<std::size_t>(index)];
    const char* p = record + field.offset;
    switch (field.type) {
    case 'A': {
        if (p[0] == 0)
            return std::monostate{};
        return decodeText(p, field.size);
    }
    case 'S':
    case 'I':
    case '+': {
        const auto v = readInt(p, field.size);
        return v ? Value(*v) : Value();
    }
    case 'L':
        return p[0] == 0 ? Value() : Value(qint64{static_cast<quint8>(p[0]) == 0x81});
    case 'N':
    case '$': {
        const auto v = readDouble(p);
        return v ? Value(*v) : Value();
    }
    case 'D': {
        const auto v = readInt(p, 4);
        return v ? Value(static_cast<double>(*v - ParadoxDayZero)) : Value();
    }
    case 'T': {
        const auto v = readInt(p, 4);
        return v ? Value(static_cast<double>(*v) / MSecsPerDay) : Value();
    }
    case '@': {
        const auto v = readDouble(p);
        if (!v)
            return {};
        qint64 day = 0;
        qint64 msecs = 0;
        if (!splitTimestamp(*v, day, msecs))
            throw invalidValueError(
                QDir::toNativeSeparators(m_path),
                QStringLiteral("row %1, field %2: the timestamp is out of range").arg(row + 1).arg(field.name));
        return encodeDateTime(dayZero().addDays(day - ParadoxDayZero), static_cast<int>(msecs));
    }
    default:
        // BCD, blobs and bytes travel as their raw bytes.
        return allZero(p, field.size) ? Value() : Value(QByteArray(p, field.size));
    }
}

QByteArray ParadoxTable::blobContents(const char* p, const Field& field, bool* missing) const
{
    *missing = false;
    const int leader = field.size - 10;
    const char* pointer = p + leader;
    const quint32 offset = le32(pointer);
    const quint32 length = le32(pointer + 4);
    if (length <= static_cast<quint32>(leader))
        return QByteArray(p, static_cast<qsizetype>(length));
    if (!m_blobFileRead) {
        m_blobFileRead = true;
        const QString blobPath = companionFile(m_path, QStringLiteral("mb"));
        QFile blobs(blobPath);
        if (!blobPath.isEmpty() && blobs.open(QIODevice::ReadOnly))
            m_blobFile = blobs.readAll();
    }
    const qint64 block = offset & 0xffffff00U;
    const int index = static_cast<int>(offset & 0xff);
    const char* mb = m_blobFile.constData();
    const qint64 size = m_blobFile.size();
    if (index == 0xff) {
        // A block of its own: type, size in 4 KB units, length, modification number, data.
        if (block + 9 + length <= size && mb[block] == 2)
            return QByteArray(mb + block + 9, static_cast<qsizetype>(length));
    } else if (block + 12 + 5 * 64 <= size && mb[block] == 3) {
        // A block shared by small blobs: 64 entries of offset (16-byte units), length, count.
        const qint64 at = block + static_cast<quint8>(mb[block + 12 + 5 * index]) * 16;
        if (at + length <= size)
            return QByteArray(mb + at, static_cast<qsizetype>(length));
    }
    *missing = true;
    return {};
}

QString ParadoxTable::dumpText(qint64 row, int index) const
{
    return dumpTextIn(record(row), index, row);
}

void ParadoxTable::readRecords(const std::function<void(qint64, const char*)>& visit) const
{
    // Consecutive blocks are read together, up to this many bytes.
    constexpr qint64 ReadSpan = qint64{1} << 20;
    const auto unreadable = [this] { throw cutShortError(m_path); };
    QFile own(m_path);
    if (!m_heldFile && !own.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        unreadable();
    QFile& file = m_heldFile ? *m_heldFile : own;
    QByteArray buffer;
    qint64 row = 0;
    for (std::size_t first = 0; first < m_chain.size();) {
        std::size_t end = first + 1;
        while (end < m_chain.size() && m_chain[end].offset == m_chain[end - 1].offset + m_blockSize &&
               m_chain[end].offset + m_blockSize - m_chain[first].offset <= ReadSpan)
            ++end;
        const qint64 length = m_chain[end - 1].offset - m_chain[first].offset + BlockHeaderSize +
                              qint64{m_chain[end - 1].records} * m_recordSize;
        buffer.resize(length);
        if (!file.seek(m_chain[first].offset) || file.read(buffer.data(), length) != length)
            unreadable();
        for (std::size_t b = first; b < end; ++b) {
            const char* records = buffer.constData() + (m_chain[b].offset - m_chain[first].offset) + BlockHeaderSize;
            for (int i = 0; i < m_chain[b].records; ++i)
                visit(row++, records + qint64{i} * m_recordSize);
        }
        first = end;
    }
}

QString ParadoxTable::dumpTextIn(const char* record, int index, qint64 row) const
{
    const Field& field = m_fields[static_cast<std::size_t>(index)];
    const char* p = record + field.offset;
    const Value v = valueIn(record, index, row);
    if (isBlank(v))
        return {};
    switch (field.type) {
    case 'A':
    case 'S':
    case 'I':
    case '+':
        return field.type == 'A' ? std::get<QString>(v) : QString::number(std::get<qint64>(v));
    case 'L':
        return std::get<qint64>(v) ? QStringLiteral("true") : QStringLiteral("false");
    case 'N':
    case '$':
        return pythonRepr(std::get<double>(v));
    case 'D':
        return paradoxDayText(*readInt(p, 4));
    case 'T':
        return hourText(*readInt(p, 4));
    case '@': {
        qint64 day = 0;
        qint64 msecs = 0;
        splitTimestamp(*readDouble(p), day, msecs); // value() above has refused what does not split
        return paradoxDayText(day) + u' ' + hourText(msecs);
    }
    case '#': {
        const quint8 head = static_cast<quint8>(p[0]);
        if (!(head & 0x40))
            return {};
        const bool negative = !(head & 0x80);
        QString digits;
        for (int i = 1; i < 17; ++i) {
            const quint8 b = static_cast<quint8>(negative ? ~p[i] : p[i]);
            digits += QChar(u'0' + (b >> 4));
            digits += QChar(u'0' + (b & 0x0f));
        }
        const int scale = std::min(head & 0x3f, 32);
        QString whole = digits.left(32 - scale);
        while (whole.size() > 1 && whole.front() == u'0')
            whole.remove(0, 1);
        if (whole.isEmpty())
            whole = QStringLiteral("0"); // every digit after the point
        QString fraction = digits.mid(32 - scale);
        // The field's own number of digits after the point.
        fraction = fraction.left(field.digits).leftJustified(field.digits, u'0');
        const QString text = field.digits ? whole + u'.' + fraction : whole;
        return negative ? u'-' + text : text;
    }
    case 'Y':
        return QString::fromLatin1(QByteArray(p, field.size).toHex());
    default: {
        const quint32 length = le32(p + field.size - 10 + 4);
        if (length == 0)
            return {};
        if (field.type == 'M') {
            bool missing = false;
            const QByteArray text = blobContents(p, field, &missing);
            if (!missing)
                return decodeText(text.constData(), static_cast<int>(text.size()));
        }
        return QStringLiteral("<blob %1 bytes>").arg(length);
    }
    }
}

char* ParadoxTable::mutableRecord(qint64 row)
{
    m_changed = true;
    const qint64 offset = m_rows[static_cast<std::size_t>(row)];
    return offset < m_fileSize ? m_data.data() + offset : m_appended.data() + (offset - m_fileSize);
}

void ParadoxTable::setValue(qint64 row, int index, const Value& value)
{
    setValueIn(nullptr, index, value, row);
}

void ParadoxTable::setValueIn(char* record, int index, const Value& value, qint64 row)
{
    const Field& field = m_fields[static_cast<std::size_t>(index)];
    QByteArray bytes(field.size, '\0');
    char* p = bytes.data();
    const auto number = [&]() -> std::optional<double> {
        if (const auto* i = std::get_if<qint64>(&value))
            return static_cast<double>(*i);
        if (const auto* d = std::get_if<double>(&value))
            return *d;
        return std::nullopt;
    };
    const auto wrong = [&] {
        throw invalidValueError(QDir::toNativeSeparators(m_path),
                                QStringLiteral("row %1: field %2 (type %3) cannot hold %4")
                                    .arg(row + 1)
                                    .arg(field.name)
                                    .arg(QChar(QLatin1Char(field.type)))
                                    .arg(describe(value)));
    };
    if (!isBlank(value)) {
        switch (field.type) {
        case 'A': {
            const QString* text = std::get_if<QString>(&value);
            const QString converted = text ? *text : number() ? describe(value) : QString();
            if (!text && !number())
                wrong();
            const QByteArray encoded = encodeText(converted, field.size, row, field);
            std::memcpy(p, encoded.constData(), static_cast<std::size_t>(encoded.size()));
            break;
        }
        case 'S':
        case 'I':
        case '+': {
            const auto v = number();
            const double limit = field.type == 'S' ? 32767 : 2147483647;
            if (!v || *v != std::trunc(*v) || *v < -limit || *v > limit)
                wrong();
            writeInt(p, field.size, static_cast<qint64>(*v));
            break;
        }
        case 'L': {
            const auto v = number();
            if (!v)
                wrong();
            p[0] = static_cast<char>(*v != 0 ? 0x81 : 0x80);
            break;
        }
        case 'N':
        case '$': {
            const auto v = number();
            if (!v)
                wrong();
            writeDouble(p, *v);
            break;
        }
        case 'D': {
            const auto v = number();
            // A date is a day number of 32 bits.
            if (!v || !std::isfinite(*v) || std::fabs(*v) > 2e9)
                wrong();
            writeInt(p, 4, static_cast<qint64>(std::trunc(*v)) + ParadoxDayZero);
            break;
        }
        case 'T': {
            const auto v = number();
            if (!v || !std::isfinite(*v) || std::fabs(*v) > 2e9)
                wrong();
            writeInt(p, 4, timeOfDayMsecs(*v));
            break;
        }
        case '@': {
            const auto v = number();
            if (!v || !std::isfinite(*v) || std::fabs(*v) > 2e9)
                wrong();
            const double day = static_cast<double>(dayZero().daysTo(dateOf(*v)) + ParadoxDayZero);
            writeDouble(p, day * MSecsPerDay + timeOfDayMsecs(*v));
            break;
        }
        default: {
            const QByteArray* raw = std::get_if<QByteArray>(&value);
            if (!raw || raw->size() != field.size)
                wrong();
            // A blob whose contents lie in another table's .MB cannot travel as its pointer.
            if (isBlob(field.type) &&
                le32(raw->constData() + field.size - 10 + 4) > static_cast<quint32>(field.size - 10))
                throw unsupportedError(
                    m_path,
                    QStringLiteral("row %1: the contents of blob field %2 lie in another table's .MB and cannot "
                                   "be copied")
                        .arg(row + 1)
                        .arg(field.name));
            std::memcpy(p, raw->constData(), static_cast<std::size_t>(field.size));
        }
        }
    }
    char* target = (record ? record : mutableRecord(row)) + field.offset;
    std::memcpy(target, p, static_cast<std::size_t>(field.size));
}

qint64 ParadoxTable::appendRow()
{
    m_rows.push_back(m_fileSize + m_appended.size());
    m_appended.append(QByteArray(m_recordSize, '\0'));
    ++m_liveRows;
    m_changed = true;
    const qint64 row = static_cast<qint64>(m_rows.size()) - 1;
    numberNew(nullptr, row);
    return row;
}

void ParadoxTable::numberNew(char* record, qint64 row)
{
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].type == '+')
            setValueIn(record, static_cast<int>(i), qint64{++m_autoInc}, row);
    }
}

void ParadoxTable::placeLastRows(const std::vector<qint64>& positions)
{
    const std::size_t placed = std::min(positions.size(), m_rows.size());
    const std::size_t others = m_rows.size() - placed;
    std::vector<qint64> rows;
    rows.reserve(m_rows.size());
    std::size_t next = 0; // of the placed rows
    qint64 live = 0;      // live rows put so far
    const auto placeDue = [&] {
        while (next < placed && positions[next] <= live) {
            rows.push_back(m_rows[others + next++]);
            ++live;
        }
    };
    for (std::size_t slot = 0; slot < others; ++slot) {
        if (m_rows[slot] >= 0)
            placeDue();
        rows.push_back(m_rows[slot]);
        if (m_rows[slot] >= 0)
            ++live;
    }
    while (next < placed)
        rows.push_back(m_rows[others + next++]);
    m_rows = std::move(rows);
    m_changed = true;
}

void ParadoxTable::removeRow(qint64 row)
{
    if (m_rows[static_cast<std::size_t>(row)] < 0)
        return;
    m_rows[static_cast<std::size_t>(row)] = -1;
    --m_liveRows;
    m_changed = true;
}

QString ParadoxTable::primaryIndexPath() const
{
    if (!keyed())
        return {};
    const QString existing = companionFile(m_path, QStringLiteral("px"));
    if (!existing.isEmpty())
        return existing;
    // A keyed table without its index gets one written beside it, named as the engine names it.
    const QFileInfo info(m_path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".PX"));
}

QByteArray ParadoxTable::newPrimaryIndexHeader() const
{
    // As the engine's own: the table's header up to the field list, with the index's record and
    // header size, file type 1, the key fields counted as its fields and none as its key; then
    // the type and size of each key field, a pointer slot and the index's own file name. Version
    // 3 headers end there; later ones fill 2 KB.
    const bool old = m_version < 5;
    const int nameSize = m_version >= 0x0C ? 261 : 79;
    const int used = 0x58 + 2 * m_keyFields + 4 + nameSize;
    const int headerSize = old ? used : (used + 0x7FF) / 0x800 * 0x800;
    QByteArray out(headerSize, '\0');
    char* h = out.data();
    std::memcpy(h, m_header.constData(), 0x58);
    int keySize = 0;
    for (int i = 0; i < m_keyFields; ++i)
        keySize += m_fields[static_cast<std::size_t>(i)].size;
    putLe16(h + RecordSizeAt, static_cast<quint32>(keySize + 6));
    putLe16(h + HeaderSizeAt, static_cast<quint32>(headerSize));
    h[FileTypeAt] = 1;
    std::memset(h + RecordCountAt, 0, static_cast<std::size_t>(IndexRootAt - RecordCountAt));
    putLe16(h + FieldCountAt, static_cast<quint32>(m_keyFields));
    putLe16(h + KeyFieldsAt, 0);
    std::memset(h + Encryption1At, 0, 4);
    std::memset(h + 0x2A, 0, static_cast<std::size_t>(VersionAt - 0x2A));
    std::memset(h + BlocksAgainAt, 0, static_cast<std::size_t>(0x58 - BlocksAgainAt));
    const int descriptorsAt = old ? 0x58 : 0x78;
    std::memcpy(h + 0x58, m_header.constData() + descriptorsAt, static_cast<std::size_t>(2 * m_keyFields));
    const QByteArray name =
        (QFileInfo(m_path).completeBaseName() + QStringLiteral(".PX")).toLatin1().left(nameSize - 1);
    std::memcpy(h + 0x58 + 2 * m_keyFields + 4, name.constData(), static_cast<std::size_t>(name.size()));
    return out;
}

void ParadoxTable::checkWritable() const
{
    const QFileInfo info(m_path);
    const QDir dir = info.dir();
    const QString base = info.completeBaseName();
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QFileInfo other(name);
        const QString suffix = other.suffix().toUpper();
        if (other.completeBaseName().compare(base, Qt::CaseInsensitive) == 0 && suffix.size() == 3 &&
            (suffix.startsWith(u'X') || suffix.startsWith(u'Y')))
            throw unsupportedError(
                m_path,
                QStringLiteral("the table has a secondary index (%1), which this program cannot keep up to date")
                    .arg(name));
        if (name.compare(QStringLiteral("PDOXUSRS.LCK"), Qt::CaseInsensitive) != 0 &&
            name.compare(QStringLiteral("PARADOX.LCK"), Qt::CaseInsensitive) != 0 &&
            name.compare(base + QStringLiteral(".LCK"), Qt::CaseInsensitive) != 0)
            continue;
        // The database engine keeps these files open while it works with the folder; one that
        // nobody holds was left by a program that ended, and means nothing.
        switch (platform::lockFileState(dir.filePath(name))) {
        case platform::LockFileState::LeftBehind:
            break;
        case platform::LockFileState::Held:
            throw inUseError(
                m_path,
                QStringLiteral("the table is in use by another program, which holds the lock file %1. Close the "
                               "programs that use the database, then try again")
                    .arg(name));
        case platform::LockFileState::Unknown:
            throw inUseError(
                m_path, QStringLiteral("the table may be in use by another program: the lock file %1 is in the folder. "
                                       "Close the programs that use the database; if none of them runs, the lock file "
                                       "was left by one that stopped and can be deleted")
                            .arg(name));
        }
    }
    if (keyed() && !knownSortOrder()) {
        for (int i = 0; i < m_keyFields; ++i)
            if (m_fields[static_cast<std::size_t>(i)].type == 'A')
                throw unsupportedError(
                    m_path,
                    QStringLiteral("its text key is ordered by sort order 0x%1, which this program cannot "
                                   "reproduce; the database engine would read an index written in another order "
                                   "wrongly")
                        .arg(m_sortOrder, 2, 16, QChar(u'0')));
    }
    const QString index = primaryIndexPath();
    requireWritable(m_path, index);
    requireSingleName(m_path);
    if (!index.isEmpty() && QFileInfo::exists(index))
        requireSingleName(index);
}

void ParadoxTable::requireWritable(const QString& path, const QString& indexPath)
{
    // The table is replaced at its target when its name is a link: that file, its folder and the
    // primary index must be writable.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString target = canonical.isEmpty() ? path : canonical;
    const QString indexTarget = indexPath.isEmpty() ? QString() : QFileInfo(indexPath).canonicalFilePath();
    if (!platform::mayWrite(target) || !platform::mayWrite(QFileInfo(target).absolutePath()) ||
        (!indexTarget.isEmpty() && !platform::mayWrite(indexTarget)))
        throw readOnlyError(path);
}

int ParadoxTable::compareKeys(const char* a, const char* b) const
{
    for (int i = 0; i < m_keyFields; ++i) {
        const Field& field = m_fields[static_cast<std::size_t>(i)];
        const char* x = a + field.offset;
        const char* y = b + field.offset;
        const bool xBlank = allZero(x, field.size);
        const bool yBlank = allZero(y, field.size);
        if (xBlank || yBlank) {
            if (xBlank != yBlank)
                return xBlank ? -1 : 1;
            continue;
        }
        int order = 0;
        if (field.type == 'A' && m_sortOrder == AsciiSortOrder) {
            // By the bytes: upper case before lower case, as the code page numbers them.
            order = std::memcmp(x, y, static_cast<std::size_t>(field.size));
        } else if (const SortOrder* driver = field.type == 'A' ? SortOrder::of(m_sortOrder, m_codePage) : nullptr) {
            order = driver->compare(QByteArrayView(x, field.size), QByteArrayView(y, field.size));
        } else if (field.type == 'A') {
            const QString s = decodeText(x, field.size);
            const QString t = decodeText(y, field.size);
            order = s.compare(t, Qt::CaseInsensitive);
            if (order == 0)
                order = s.compare(t);
        } else if (field.type == 'N' || field.type == '$' || field.type == '@') {
            const double s = *readDouble(x);
            const double t = *readDouble(y);
            order = s < t ? -1 : s > t ? 1 : 0;
        } else if (field.type == 'S' || field.type == 'I' || field.type == '+' || field.type == 'D' ||
                   field.type == 'T') {
            const qint64 s = *readInt(x, field.size);
            const qint64 t = *readInt(y, field.size);
            order = s < t ? -1 : s > t ? 1 : 0;
        } else {
            order = std::memcmp(x, y, static_cast<std::size_t>(field.size));
        }
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

bool ParadoxTable::knownSortOrder() const
{
    // ascii (by the bytes); the Cyrillic drivers by their published weights (SortOrder); and the
    // Windows and international orders (DBWINUS0, ANSIINTL), which compare text without regard to
    // case first, then with it, as the keyed tables written by the engine show.
    return m_sortOrder == AsciiSortOrder || SortOrder::of(m_sortOrder, m_codePage) || m_sortOrder == 0x4C ||
           m_sortOrder == 0x62;
}

qint64 ParadoxTable::keyedRowLimit(int keySize, int indexBlockSize) const
{
    // A data block is one entry of the index's lowest level, counting its records; an entry of a
    // level above counts the records under the index block it stands for, at most 32,767 (the
    // engine reads the count as a signed 16-bit number). A level's blocks take as many entries as
    // fit and keep the count under that cap, so once an entry counts more than half the cap no
    // two of them merge again: the level above that must be the root, one block of entries.
    constexpr qint64 MaxCount = 32767;
    const qint64 perDataBlock = recordsPerBlock();
    const qint64 perIndexBlock = (indexBlockSize - BlockHeaderSize) / (keySize + 6);
    qint64 underEntry = perDataBlock;
    for (;;) {
        const qint64 merged = std::min(perIndexBlock, MaxCount / underEntry);
        if (merged < 2)
            break;
        underEntry *= merged;
    }
    return std::min(qint64{65535} * perDataBlock, perIndexBlock * underEntry);
}

void ParadoxTable::checkKeys() const
{
    if (!keyed())
        return;
    std::vector<qint64> live;
    live.reserve(static_cast<std::size_t>(m_liveRows));
    for (qint64 row = 0; row < rowSlots(); ++row)
        if (!deleted(row))
            live.push_back(row);
    // The index's blocks are those of its own header, or the table's for an index yet to be made.
    int indexBlockSize = m_blockSize;
    QFile index(primaryIndexPath());
    if (index.open(QIODevice::ReadOnly)) {
        const QByteArray head = index.read(BlockKbAt + 1);
        if (head.size() == BlockKbAt + 1 && head[BlockKbAt] != 0)
            indexBlockSize = static_cast<quint8>(head[BlockKbAt]) * 1024;
    }
    int keySize = 0;
    for (int i = 0; i < m_keyFields; ++i)
        keySize += m_fields[static_cast<std::size_t>(i)].size;
    const qint64 limit = keyedRowLimit(keySize, indexBlockSize);
    if (static_cast<qint64>(live.size()) > limit)
        throw unsupportedError(
            m_path, QStringLiteral("a keyed table of %1-byte records in %2 KB blocks, with a %3-byte key in index blocks "
                                   "of %4 KB, holds at most %5 records: its primary index counts at most 32,767 "
                                   "records under an entry and has at most 65,535 data blocks. This change would "
                                   "give it %6; nothing was written")
                        .arg(m_recordSize)
                        .arg(m_blockSize / 1024)
                        .arg(keySize)
                        .arg(indexBlockSize / 1024)
                        .arg(limit)
                        .arg(live.size()));
    std::stable_sort(live.begin(), live.end(),
                     [this](qint64 a, qint64 b) { return compareKeys(record(a), record(b)) < 0; });
    for (std::size_t i = 1; i < live.size(); ++i) {
        if (compareKeys(record(live[i - 1]), record(live[i])) != 0)
            continue;
        QStringList key;
        for (int field = 0; field < m_keyFields; ++field)
            key << m_fields[static_cast<std::size_t>(field)].name + QStringLiteral(" = ") + dumpText(live[i], field);
        throw keyViolationError(m_path, key.join(QStringLiteral(", ")));
    }
}

int ParadoxTable::recordsPerBlock() const
{
    return (m_blockSize - BlockHeaderSize) / m_recordSize;
}

qint64 ParadoxTable::blocksFor(qint64 records) const
{
    const int perBlock = recordsPerBlock();
    const qint64 blocks = (records + perBlock - 1) / perBlock;
    if (blocks > 65535)
        throw unsupportedError(m_path,
                               QStringLiteral("%1 records need more blocks than a table of %2 KB blocks can have")
                                   .arg(records)
                                   .arg(m_blockSize / 1024));
    return blocks;
}

QByteArray ParadoxTable::headerFor(qint64 records) const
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
    putLe32(h + AutoIncAt, static_cast<quint32>(m_autoInc));
    putLe16(h + FirstFreeBlockAt, 0);
    return header;
}

void ParadoxTable::fillBlock(char* block, qint64 index, qint64 blocks, int count) const
{
    std::memset(block, 0, static_cast<std::size_t>(m_blockSize));
    putLe16(block, index + 1 < blocks ? static_cast<quint32>(index + 2) : 0);
    putLe16(block + 2, static_cast<quint32>(index));
    putLe16(block + 4, static_cast<quint32>((count - 1) * m_recordSize));
}

bool ParadoxTable::save(const QString& dbPath, const QString& pxPath) const
{
    std::vector<qint64> live;
    live.reserve(static_cast<std::size_t>(m_liveRows));
    for (qint64 offset : m_rows) {
        if (offset >= 0)
            live.push_back(offset);
    }
    // A keyed table keeps its records in key order; equal keys keep their order.
    if (keyed()) {
        std::stable_sort(live.begin(), live.end(),
                         [this](qint64 a, qint64 b) { return compareKeys(at(a), at(b)) < 0; });
    }
    const int perBlock = recordsPerBlock();
    const qint64 blocks = blocksFor(static_cast<qint64>(live.size()));

    QFile db(dbPath);
    if (!db.open(QIODevice::WriteOnly | QIODevice::Truncate))
        writeFailed(db);
    const auto write = [&](const QByteArray& bytes) {
        if (db.write(bytes) != bytes.size())
            writeFailed(db);
    };
    write(headerFor(static_cast<qint64>(live.size())));

    std::vector<QByteArray> firstKeys;
    std::vector<int> counts;
    int keySize = 0;
    for (int i = 0; i < m_keyFields; ++i)
        keySize += m_fields[static_cast<std::size_t>(i)].size;
    QByteArray data(m_blockSize, '\0');
    for (qint64 block = 0; block < blocks; ++block) {
        const qint64 first = block * perBlock;
        const int count = static_cast<int>(std::min<qint64>(perBlock, static_cast<qint64>(live.size()) - first));
        char* b = data.data();
        fillBlock(b, block, blocks, count);
        for (int i = 0; i < count; ++i)
            std::memcpy(b + BlockHeaderSize + i * m_recordSize, at(live[static_cast<std::size_t>(first + i)]),
                        static_cast<std::size_t>(m_recordSize));
        if (keyed()) {
            firstKeys.emplace_back(b + BlockHeaderSize, keySize);
            counts.push_back(count);
        }
        write(data);
    }
    if (!db.flush())
        writeFailed(db);
    db.close();
    const QString index = primaryIndexPath();
    if (index.isEmpty())
        return false;
    const QByteArray px = buildPrimaryIndex(firstKeys, counts);
    QFile pxFile(pxPath);
    if (!pxFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || pxFile.write(px) != px.size() || !pxFile.flush())
        writeFailed(pxFile);
    return true;
}

QByteArray ParadoxTable::buildPrimaryIndex(const std::vector<QByteArray>& firstKeys,
                                           const std::vector<int>& counts) const
{
    // The old index gives the header: its fields, names and settings stay as they were. A table
    // whose index is missing gets a new one.
    QFile file(primaryIndexPath());
    QByteArray old;
    if (!file.exists()) {
        old = newPrimaryIndexHeader();
    } else {
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read its primary index %1").arg(QDir::toNativeSeparators(file.fileName())));
        old = file.readAll();
    }
    if (old.size() < 0x58)
        fail(QStringLiteral("its primary index %1 is damaged").arg(QDir::toNativeSeparators(file.fileName())));
    const int headerSize = static_cast<int>(le16(old.constData() + HeaderSizeAt));
    const int recordSize = static_cast<int>(le16(old.constData() + RecordSizeAt));
    const int blockSize = static_cast<quint8>(old[BlockKbAt]) * 1024;
    const int keySize = firstKeys.empty() ? recordSize - 6 : static_cast<int>(firstKeys.front().size());
    if (headerSize > old.size() || blockSize == 0 || recordSize != keySize + 6)
        fail(QStringLiteral("its primary index %1 does not match the table")
                 .arg(QDir::toNativeSeparators(file.fileName())));
    const int perBlock = (blockSize - BlockHeaderSize) / recordSize;
    if (perBlock < 2)
        fail(QStringLiteral("its primary index %1 has blocks too small for its entries")
                 .arg(QDir::toNativeSeparators(file.fileName())));

    // The lowest level has an entry per data block: its first key, its number and its record
    // count. Each level above has an entry per index block of the level below, with the records
    // under it, until one block, the root, holds a level. The root is block 1, the levels follow
    // it downwards, and the blocks are chained in that order.
    //
    // A count is a 16-bit field that the engine reads as a signed number, so a block takes no more
    // entries than keep the records under them at 32,767: a tree of partly filled blocks, as the
    // engine's own indexes have after inserts, instead of counts that would read as negative.
    // Block numbers go up to 65,535 and are written as the 16 bits of the number.
    struct Entry
    {
        QByteArray key;
        int block;
        int count;
    };
    struct Level
    {
        std::vector<Entry> entries;
        std::vector<std::size_t> blockStarts; // the first entry of each of its blocks
    };
    constexpr int MaxCount = 32767;
    std::vector<Level> levels(1);
    for (std::size_t i = 0; i < firstKeys.size(); ++i) {
        if (counts[i] > MaxCount)
            throw unsupportedError(
                m_path,
                QStringLiteral("its data blocks hold more than %1 records each, more than its primary index can "
                               "count")
                    .arg(MaxCount));
        levels[0].entries.push_back({firstKeys[i], static_cast<int>(i) + 1, counts[i]});
    }
    for (;;) {
        Level& level = levels.back();
        const std::vector<Entry>& entries = level.entries;
        if (entries.size() <= static_cast<std::size_t>(perBlock)) {
            level.blockStarts = {0};
            break;
        }
        Level above;
        int inBlock = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (inBlock == 0 || inBlock == perBlock || above.entries.back().count + entries[i].count > MaxCount) {
                level.blockStarts.push_back(i);
                // The block number is set once the blocks of every level are counted.
                above.entries.push_back({entries[i].key, 0, 0});
                inBlock = 0;
            }
            above.entries.back().count += entries[i].count;
            ++inBlock;
        }
        if (above.entries.size() == entries.size())
            throw unsupportedError(
                m_path, QStringLiteral("its data blocks hold too many records each for a primary index to count them"));
        levels.push_back(std::move(above));
    }
    std::reverse(levels.begin(), levels.end()); // the root first
    std::vector<int> firstBlockOfLevel;
    qint64 blocks = 0;
    for (const Level& level : levels) {
        firstBlockOfLevel.push_back(static_cast<int>(std::min<qint64>(blocks + 1, 65536)));
        blocks += static_cast<qint64>(level.blockStarts.size());
    }
    if (firstKeys.empty())
        blocks = 0;
    if (blocks > 65535)
        throw unsupportedError(m_path, QStringLiteral("its primary index would need more blocks than a file can have"));
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
        for (std::size_t i = 0; i < levels[l].entries.size(); ++i)
            levels[l].entries[i].block = firstBlockOfLevel[l + 1] + static_cast<int>(i);
    }
    qint64 entriesInAll = 0;
    for (const Level& level : levels)
        entriesInAll += static_cast<qint64>(level.entries.size());

    QByteArray out = old.left(headerSize);
    char* h = out.data();
    putLe32(h + RecordCountAt, static_cast<quint32>(firstKeys.empty() ? 0 : entriesInAll));
    putLe16(h + BlocksUsedAt, static_cast<quint32>(blocks));
    putLe16(h + FileBlocksAt, static_cast<quint32>(blocks));
    putLe16(h + BlocksAgainAt, static_cast<quint32>(blocks));
    putLe16(h + FirstBlockAt, blocks ? 1 : 0);
    putLe16(h + LastBlockAt, static_cast<quint32>(blocks));
    // The root is block 1, also in an index without blocks, as the engine writes it.
    putLe16(h + IndexRootAt, 1);
    h[IndexLevelsAt] = static_cast<char>(firstKeys.empty() ? 0 : levels.size());
    // Byte 0x49 is left as the index had it: real indexes hold other values there than the level
    // count, and what it means is not published. A new index gets the level count, as the byte
    // holds in the three real indexes of the samples.
    if (!file.exists())
        h[IndexLevelsOrOtherAt] = h[IndexLevelsAt];
    int number = 0;
    for (const Level& level : levels) {
        for (std::size_t b = 0; blocks && b < level.blockStarts.size(); ++b) {
            ++number;
            const std::size_t first = level.blockStarts[b];
            const std::size_t end = b + 1 < level.blockStarts.size() ? level.blockStarts[b + 1] : level.entries.size();
            const int count = static_cast<int>(end - first);
            QByteArray block(blockSize, '\0');
            char* b0 = block.data();
            putLe16(b0, number < blocks ? static_cast<quint32>(number + 1) : 0);
            putLe16(b0 + 2, static_cast<quint32>(number - 1));
            putLe16(b0 + 4, static_cast<quint32>((count - 1) * recordSize));
            for (int i = 0; i < count; ++i) {
                const Entry& entry = level.entries[first + static_cast<std::size_t>(i)];
                char* at = b0 + BlockHeaderSize + i * recordSize;
                std::memcpy(at, entry.key.constData(), static_cast<std::size_t>(keySize));
                writeInt(at + keySize, 2, entry.block);
                writeInt(at + keySize + 2, 2, entry.count);
                writeInt(at + keySize + 4, 2, 0);
            }
            out += block;
        }
    }
    return out;
}

} // namespace advrestore
