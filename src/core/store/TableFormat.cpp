#include "TableFormat.h"

#include "BusyWait.h"
#include "StoreError.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace advrestore {

bool openTableFile(QFile& file)
{
    const QDeadlineTimer deadline(busyWait());
    // Unbuffered: a table is read in large pieces or a few bytes at known places, never in between.
    while (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (deadline.hasExpired() || !file.exists() || !pauseWhileWaiting(20))
            return false;
    }
    return true;
}

TableFormat detectTableFormat(const QString& path)
{
    QFile file(path);
    if (!file.exists() || QFileInfo(path).isDir())
        return TableFormat::Missing;
    if (!openTableFile(file))
        return file.exists() ? TableFormat::Unreadable : TableFormat::Missing;
    const QByteArray head = file.read(16);
    if (head.size() == 16 && head == QByteArray("SQLite format 3\0", 16))
        return TableFormat::Sqlite;
    // A Paradox table: record size, header size (a multiple of 1 KB in every version seen), file
    // type 0 (keyed) or 2 (unkeyed), or 3, 5, 6, 8 (the records of a secondary index, which read
    // as a table), then the block size in KB.
    if (head.size() >= 6) {
        const auto byte = [&](int i) { return static_cast<unsigned char>(head[i]); };
        const int recordSize = byte(0) | byte(1) << 8;
        const int headerSize = byte(2) | byte(3) << 8;
        const int fileType = byte(4);
        const int blockKb = byte(5);
        if (recordSize > 0 && headerSize >= 0x58 &&
            (fileType == 0 || fileType == 2 || fileType == 3 || fileType == 5 || fileType == 6 || fileType == 8) &&
            (blockKb == 1 || blockKb == 2 || blockKb == 3 || blockKb == 4 || blockKb == 8 || blockKb == 16 ||
             blockKb == 32))
            return TableFormat::Paradox;
    }
    return TableFormat::Unknown;
}

TableFormat readableTableFormat(const QString& path)
{
    const TableFormat format = detectTableFormat(path);
    const QString shown = QDir::toNativeSeparators(path);
    switch (format) {
    case TableFormat::Missing:
        throw tableFileNotFoundError(path);
    case TableFormat::Unreadable:
        // Held by another program that shares no reading (Windows): in use, not unreadable.
        if (platform::sharingRefused(path, false))
            throw inUseError(path);
        throw tableFileUnreadableError(path);
    case TableFormat::Unknown:
        throw StoreError(StoreError::Kind::Unsupported,
                         QCoreApplication::translate("Store", "%1 is not a table this program can read").arg(shown));
    case TableFormat::Sqlite:
    case TableFormat::Paradox:
        break;
    }
    return format;
}

} // namespace advrestore
