// `check` of a Paradox table: what the engine would find wrong with it and with the files beside it.
#include "ParadoxFormat.h"

#include "BlockReader.h"
#include "ParadoxBytes.h"
#include "PrimaryIndex.h"
#include "RecordCodec.h"
#include "SecondaryIndex.h"
#include "ValidityChecks.h"
#include "store/StoreError.h"
#include "store/TableFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace advrestore::paradox {

namespace {

constexpr qint64 MaxBrokenRowsShown = 20;

QString shownName(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The records a primary index counts under its root's entries.
std::optional<qint64> countedByIndex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 0x58)
        return std::nullopt;
    const char* h = bytes.constData();
    const int recordSize = static_cast<int>(le16(h + RecordSizeAt));
    const int headerSize = static_cast<int>(le16(h + HeaderSizeAt));
    const int blockSize = static_cast<quint8>(h[BlockKbAt]) * 1024;
    const int root = static_cast<int>(le16(h + IndexRootAt));
    if (le16(h + FileBlocksAt) == 0)
        return 0;
    const qint64 at = headerSize + qint64{root - 1} * blockSize;
    if (recordSize < 7 || blockSize == 0 || root < 1 || at + 6 > bytes.size())
        return std::nullopt;
    const int last = static_cast<qint16>(le16(h + at + 4));
    qint64 counted = 0;
    for (int i = 0; last >= 0 && i <= last / recordSize; ++i) {
        const qint64 entry = at + 6 + qint64{i} * recordSize;
        if (entry + recordSize > bytes.size())
            return std::nullopt;
        counted += *readInt(h + entry + recordSize - 4, 2);
    }
    return counted;
}

} // namespace

void checkTable(const QString& path, QStringList& problems)
{
    const QString shown = shownName(path);
    QFile file(path);
    if (!openTableFile(file)) {
        problems << tableFileUnreadableError(path).message();
        return;
    }
    std::optional<BlockReader> reader;
    try {
        reader.emplace(file, path);
    } catch (const StoreError& error) {
        problems << error.message();
        return;
    }
    const TableDescription& table = reader->description();
    if (table.kind() != TableDescription::Kind::Table) {
        problems << shown + QStringLiteral(": this is a secondary index, not a table");
        return;
    }
    // Each maintained secondary index must belong to the table; those that do are rebuilt from the
    // same one pass over the table that checks it.
    std::vector<std::unique_ptr<SecondaryIndexBuilder>> indexes;
    for (const QString& index : maintainedSecondaryIndexes(path)) {
        try {
            indexes.push_back(std::make_unique<SecondaryIndexBuilder>(table, index));
        } catch (const StoreError& error) {
            problems << error.message();
        }
    }
    // The validity file belongs to the table, and every row keeps its checks.
    ValidityChecks checks;
    try {
        checks = ValidityChecks::of(table);
    } catch (const StoreError& error) {
        problems << error.message();
    }
    QStringList broken;
    qint64 brokenRows = 0;
    // Every record can be read, and a keyed table's keys ascend without repeating.
    const RecordCodec codec(reader->sharedDescription());
    QByteArray previous;
    std::optional<qint64> disorder;
    std::optional<qint64> repeated;
    try {
        qint64 row = 0;
        reader->readBlocks(file, [&](int number, const char* records, int count) {
            for (int i = 0; i < count && !checks.fields().empty(); ++i) {
                const QStringList found = checks.broken(codec, records + qint64{i} * table.recordSize());
                if (!found.isEmpty() && ++brokenRows <= MaxBrokenRowsShown)
                    broken << shown + QStringLiteral(": row %1 breaks the validity checks of %2: %3")
                                          .arg(row + i + 1)
                                          .arg(shownName(checks.path()), found.join(QStringLiteral("; ")));
            }
            for (int i = 0; i < count && table.keyed(); ++i) {
                const char* record = records + qint64{i} * table.recordSize();
                if (!previous.isEmpty()) {
                    const int order = codec.compareKeys(previous.constData(), record);
                    if (order > 0 && !disorder)
                        disorder = row + i;
                    if (order == 0 && !repeated)
                        repeated = row + i;
                }
                previous = QByteArray(record, table.recordSize());
            }
            row += count;
            for (const auto& index : indexes)
                index->addBlock(number, records, count);
        });
    } catch (const StoreError& error) {
        problems << error.message();
        return;
    }
    if (disorder)
        problems << shown + QStringLiteral(": row %1 is out of the order of its primary key").arg(*disorder + 1);
    if (repeated)
        problems << shown +
                        QStringLiteral(": rows %1 and %2 have the same primary key").arg(*repeated).arg(*repeated + 1);

    if (table.keyed()) {
        const QString index = table.primaryIndexPath();
        if (!QFileInfo::exists(index)) {
            problems << shown + QStringLiteral(": its primary index %1 is missing").arg(shownName(index));
        } else {
            const std::optional<qint64> counted = countedByIndex(index);
            if (!counted)
                problems << shownName(index) + QStringLiteral(": the primary index is damaged");
            else if (*counted != reader->rows())
                problems << shownName(index) +
                                QStringLiteral(": the primary index counts %1 records, the table holds %2")
                                    .arg(*counted)
                                    .arg(reader->rows());
        }
    }

    // Each index holds the table's rows where they go (its block hints aside, which the engine
    // checks and falls back from).
    for (const auto& rebuilt : indexes) {
        const QString& index = rebuilt->indexPath();
        try {
            const QByteArray wanted = rebuilt->sortedRecords();
            QFile held(index);
            if (!openTableFile(held))
                throw tableFileUnreadableError(index);
            const BlockReader heldReader(held, index);
            const int size = rebuilt->index().recordSize();
            qint64 differing = 0;
            heldReader.readRecords(held, [&](qint64 row, const char* record) {
                const qint64 at = row * size;
                if (at + size > wanted.size() || std::memcmp(record, wanted.constData() + at, size - 2) != 0)
                    ++differing;
            });
            if (heldReader.rows() != wanted.size() / size || differing > 0)
                problems << shownName(index) +
                                QStringLiteral(": the secondary index is out of date: it holds %1 records, %2 of them "
                                               "not where the table's rows put them; the table holds %3 rows")
                                    .arg(heldReader.rows())
                                    .arg(differing)
                                    .arg(reader->rows());
            if (!QFileInfo::exists(rebuilt->treePath()))
                problems << shownName(index) +
                                QStringLiteral(": its tree %1 is missing").arg(shownName(rebuilt->treePath()));
        } catch (const StoreError& error) {
            problems << error.message();
        }
    }
    if (!broken.isEmpty())
        problems << broken;
    if (brokenRows > MaxBrokenRowsShown)
        problems << shown +
                        QStringLiteral(": %1 more rows break the validity checks").arg(brokenRows - MaxBrokenRowsShown);
}

} // namespace advrestore::paradox
