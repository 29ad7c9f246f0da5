#pragma once

// The byte layout of Paradox table files, shared by their reader, codec and writers.

#include "store/StoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstring>
#include <optional>

namespace advrestore::paradox {

// Header offsets. Everything outside the records is little-endian; values inside records are
// big-endian with the sign bit inverted.
inline constexpr int RecordSizeAt = 0x00;
inline constexpr int HeaderSizeAt = 0x02;
inline constexpr int FileTypeAt = 0x04;
inline constexpr int BlockKbAt = 0x05;
inline constexpr int RecordCountAt = 0x06;
inline constexpr int BlocksUsedAt = 0x0A;
inline constexpr int FileBlocksAt = 0x0C;
inline constexpr int FirstBlockAt = 0x0E;
inline constexpr int LastBlockAt = 0x10;
inline constexpr int IndexRootAt = 0x1E;
inline constexpr int IndexLevelsAt = 0x20;
inline constexpr int FieldCountAt = 0x21;
inline constexpr int KeyFieldsAt = 0x23;
inline constexpr int Encryption1At = 0x25;
inline constexpr int SortOrderAt = 0x29;
inline constexpr int VersionAt = 0x39;
inline constexpr int BlocksAgainAt = 0x3A; // the file's block count once more, in every real table
inline constexpr int AutoIncAt = 0x49;
inline constexpr int IndexLevelsOrOtherAt = 0x49; // in a primary index: often its level count
inline constexpr int FirstFreeBlockAt = 0x4D;
inline constexpr int Encryption2At = 0x5C;
inline constexpr int CodePageAt = 0x6A;

inline quint32 le16(const char* p)
{
    return static_cast<quint8>(p[0]) | static_cast<quint32>(static_cast<quint8>(p[1])) << 8;
}

inline quint32 le32(const char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

inline void putLe16(char* p, quint32 v)
{
    p[0] = static_cast<char>(v & 0xff);
    p[1] = static_cast<char>(v >> 8 & 0xff);
}

inline void putLe32(char* p, quint32 v)
{
    putLe16(p, v & 0xffff);
    putLe16(p + 2, v >> 16);
}

inline bool allZero(const char* p, int size)
{
    return std::all_of(p, p + size, [](char c) { return c == 0; });
}

// A record integer of 2 or 4 bytes: big-endian, sign bit inverted; all zero is blank.
inline std::optional<qint64> readInt(const char* p, int size)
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

inline void writeInt(char* p, int size, qint64 value)
{
    const quint64 sign = quint64{1} << (size * 8 - 1);
    quint64 raw = (static_cast<quint64>(value) & (sign * 2 - 1)) ^ sign;
    for (int i = size - 1; i >= 0; --i) {
        p[i] = static_cast<char>(raw & 0xff);
        raw >>= 8;
    }
}

// A record double: big-endian; the sign bit set when positive, every bit inverted when negative.
inline std::optional<double> readDouble(const char* p)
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

inline void writeDouble(char* p, double value)
{
    quint64 raw;
    std::memcpy(&raw, &value, sizeof raw);
    raw = std::signbit(value) ? ~raw : raw | 0x8000000000000000ULL;
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<char>(raw & 0xff);
        raw >>= 8;
    }
}

// A file that could not be written: the disk is full, or something else went wrong.
[[noreturn]] inline void writeFailed(const QFile& file)
{
    throw writeFailure(file.fileName(), &file);
}

inline QString companionFile(const QString& path, const QString& suffix)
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

inline char typeLetter(int code)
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

inline bool isBlob(char type)
{
    return type == 'M' || type == 'F' || type == 'B' || type == 'O' || type == 'G';
}

} // namespace advrestore::paradox
