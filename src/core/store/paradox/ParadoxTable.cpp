#include "ParadoxTable.h"

#include "CodePage.h"
#include "ParadoxBytes.h"
#include "SortOrder.h"
#include "store/StoreError.h"
#include "store/TableFormat.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace advrestore {

using namespace paradox;

void ParadoxTable::fail(const QString& what) const
{
    throw damagedError(m_path, what);
}

ParadoxTable ParadoxTable::load(const QString& path, int codePage)
{
    QFile file(path);
    // Read whole, not mapped: another program may truncate the file while we work on it.
    if (!openTableFile(file))
        throw tableFileUnreadableError(path);
    return load(file, path, codePage);
}

ParadoxTable ParadoxTable::load(QIODevice& device, const QString& path, int codePage)
{
    ParadoxTable table;
    table.m_path = path;
    table.m_data = device.readAll();
    if (const auto* file = qobject_cast<QFileDevice*>(&device); file && file->error() != QFileDevice::NoError)
        throw tableFileUnreadableError(path);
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

char* ParadoxTable::mutableRecord(qint64 row)
{
    m_changed = true;
    const qint64 offset = m_rows[static_cast<std::size_t>(row)];
    return offset < m_fileSize ? m_data.data() + offset : m_appended.data() + (offset - m_fileSize);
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

} // namespace advrestore
