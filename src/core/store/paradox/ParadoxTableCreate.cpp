#include "ParadoxTable.h"

#include "CodePage.h"
#include "ParadoxBytes.h"
#include "PrimaryIndex.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace advrestore {

using namespace paradox;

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
    case 'M':
    case 'F':
    case 'B':
    case 'O':
    case 'G':
        return field.size; // a leader and the 10-byte pointer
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
        throw unsupportedError(path,
                               QCoreApplication::translate("Store", "code page %1 is not supported").arg(codePage));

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
            throw StoreError(StoreError::Kind::Unsupported,
                             QCoreApplication::translate("Store", "Cannot create field %1 of type %2")
                                 .arg(field.name)
                                 .arg(QChar(QLatin1Char(field.type))));
        descriptors.append(static_cast<char>(code(field.type)));
        descriptors.append(static_cast<char>(size));
        const auto name = text.encode(field.name);
        if (!name)
            throw StoreError(QCoreApplication::translate("Store", "The field name %1 cannot be written in code page %2")
                                 .arg(field.name)
                                 .arg(codePage));
        nameOffsets.push_back(names.size());
        names += *name;
        names += '\0';
        recordSize += size;
    }
    putLe16(h + RecordSizeAt, static_cast<quint32>(recordSize));
    putLe16(h + HeaderSizeAt, headerSize);
    if (keyFields < 0 || keyFields > n)
        throw StoreError(QCoreApplication::translate("Store", "Cannot key %1 on %2 fields")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(keyFields));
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
    const quint32 descriptorsAt = 0x78;
    const quint32 namePointersAt = descriptorsAt + 2 * static_cast<quint32>(n);
    putLe16(h + 0x12, 5);
    h[0x2D] = 1; // change counts of a table just made
    h[0x2E] = 1;
    putLe32(h + 0x30, MemoryImage + namePointersAt);
    putLe32(h + 0x34, MemoryImage + descriptorsAt);
    h[0x56] = 0x20;
    h[0x6C] = 1;
    h[0x6D] = 1;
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
    // Three near addresses follow the field names in every real header of versions 5 and 7: the
    // end of the header's used part (after the names, the field numbers and the driver's name),
    // 88 bytes before the end of the names, and that plus the field numbers.
    const auto namesEnd = static_cast<quint32>(at + names.size());
    putLe16(h + 0x51, static_cast<quint32>(at + tail.size()));
    putLe16(h + 0x66, namesEnd - 88);
    putLe16(h + 0x6E, namesEnd - 88 + 2 * static_cast<quint32>(n));
    if (at + tail.size() > headerSize)
        throw StoreError(QCoreApplication::translate("Store", "The field list of %1 does not fit in a table header")
                             .arg(QDir::toNativeSeparators(path)));
    std::memcpy(h + at, tail.constData(), static_cast<std::size_t>(tail.size()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(header) != header.size())
        writeFailed(file);
    file.close();
    if (keyFields) {
        // Its primary index, empty.
        const ParadoxTable table = load(path);
        PrimaryIndexBuilder(table.description()).write(table.primaryIndexPath(), false);
    }
}

} // namespace advrestore
