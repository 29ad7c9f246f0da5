#include "TableStore.h"

#include "BusyWait.h"
#include "SqliteStore.h"
#include "StoreError.h"
#include "paradox/ParadoxStore.h"
#include "platform/Platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>


namespace advrestore {

namespace {

// Sends every operation to the store of the tables' format, found from the first table named.
// One transaction cannot span two formats, so the tables of one store share one format.
class FormatStore : public TableStore
{
public:
    explicit FormatStore(StoreAccess access) : m_access(access) {}

    const Fields& fields(const QString& path) override { return storeFor(path).fields(path); }
    std::unique_ptr<RowCursor> select(const SelectRequest& request) override
    {
        return storeFor(request.path).select(request);
    }
    qint64 count(const SelectRequest& request) override { return storeFor(request.path).count(request); }
    qint64 remove(const QString& path, const std::optional<Condition>& where) override
    {
        return storeFor(path).remove(path, where);
    }
    void insert(const QString& path, const RowValues& values) override { storeFor(path).insert(path, values); }
    void insertAt(const QString& path, qint64 position, const RowValues& values) override
    {
        storeFor(path).insertAt(path, position, values);
    }
    void updateRow(const QString& path, RowId row, const RowValues& values) override
    {
        storeFor(path).updateRow(path, row, values);
    }
    void removeRow(const QString& path, RowId row) override { storeFor(path).removeRow(path, row); }
    void begin() override
    {
        if (!m_store)
            throw StoreError(QStringLiteral("No table is open"));
        m_store->begin();
    }
    void commit() override { m_store->commit(); }
    void rollback() noexcept override
    {
        if (m_store)
            m_store->rollback();
    }

private:
    TableStore& storeFor(const QString& path)
    {
        if (m_store && m_known.contains(path))
            return *m_store;
        const QString shown = QDir::toNativeSeparators(path);
        const TableFormat format = readableTableFormat(path);
        if (!m_store) {
            m_format = format;
            if (format == TableFormat::Sqlite)
                m_store = std::make_unique<SqliteStore>(m_access);
            else
                m_store = std::make_unique<ParadoxStore>(m_access);
            m_store->setStepHook([this](const char* name) { step(name); });
        } else if (format != m_format) {
            throw StoreError(
                QStringLiteral("%1 is a %2 table but %3 is a %4 one; the tables must share one format")
                    .arg(shown, formatName(format), QDir::toNativeSeparators(m_first), formatName(m_format)));
        }
        if (m_first.isEmpty())
            m_first = path;
        m_known.insert(path);
        return *m_store;
    }

    static QString formatName(TableFormat format)
    {
        return format == TableFormat::Sqlite ? QStringLiteral("SQLite") : QStringLiteral("Paradox");
    }

    StoreAccess m_access;
    std::unique_ptr<TableStore> m_store;
    TableFormat m_format = TableFormat::Unknown;
    QString m_first;
    QSet<QString> m_known;
};

} // namespace

bool openTableFile(QFile& file)
{
    const QDeadlineTimer deadline(busyWait());
    while (!file.open(QIODevice::ReadOnly)) {
        if (deadline.hasExpired() || !file.exists())
            return false;
        QThread::msleep(20);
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
    // type 0 (keyed) or 2 (unkeyed), then the block size in KB.
    if (head.size() >= 6) {
        const auto byte = [&](int i) { return static_cast<unsigned char>(head[i]); };
        const int recordSize = byte(0) | byte(1) << 8;
        const int headerSize = byte(2) | byte(3) << 8;
        const int fileType = byte(4);
        const int blockKb = byte(5);
        if (recordSize > 0 && headerSize >= 0x58 && (fileType == 0 || fileType == 2) &&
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
                         QStringLiteral("%1 is not a table this program can read").arg(shown));
    case TableFormat::Sqlite:
    case TableFormat::Paradox:
        break;
    }
    return format;
}

std::unique_ptr<TableStore> openTableStore(StoreAccess access)
{
    return std::make_unique<FormatStore>(access);
}

} // namespace advrestore
