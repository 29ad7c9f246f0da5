#pragma once

#include "BlockWriter.h"
#include "RecordCodec.h"
#include "TableDescription.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>
#include <vector>

namespace advrestore::paradox {

/// The maintained secondary indexes beside a table (NAME.Xnn, NAME.XGn whose header says the
/// engine keeps them up to date), by their paths; an index the engine does not maintain is left
/// for it to rebuild when a query uses it.
QStringList maintainedSecondaryIndexes(const QString& tablePath);
/// Every secondary index file beside a table (.Xnn, .XGn), maintained or not.
QStringList secondaryIndexFiles(const QString& tablePath);

/// What a new secondary index orders the rows by.
struct IndexShape
{
    std::vector<int> fields; // of the table, from 0
    bool caseless = false;   // text without regard to case
    bool descending = false; // its fields from the largest
    QString name;            // a named index's; none for a single field in order and by case
};
/// Adds a maintained secondary index to a keyed table, as the engine would: a single field in
/// order and by case as NAME.Xnn (nn: the field's number, hex), any other as the first free
/// NAME.XGn; its records are built from the table as it stands, with their tree (.Y). Gives the
/// index's path. Raises StoreError.
QString createSecondaryIndex(const QString& tablePath, const IndexShape& shape);

/// One maintained secondary index of a keyed table, rebuilt as the table's new file is written: a
/// record per row (the indexed fields, the table's key fields, the number of the data block the
/// row lies in), in the index's order (its fields as a key orders them, a field marked so
/// descending; the text of a case-insensitive one in upper case), written as the index's records (.X, its header kept
/// but for its counts) beside their own primary index (.Y). Raises StoreError naming the index when it does not belong
/// to the table: another tie byte, a field of another type or size, key fields that are not the table's.
class SecondaryIndexBuilder : public IndexBuilder
{
public:
    SecondaryIndexBuilder(const TableDescription& table, const QString& indexPath);

    /// The index's records file and its tree, as they are named now.
    const QString& indexPath() const { return m_index->path(); }
    QString treePath() const { return m_index->primaryIndexPath(); }

    void addBlock(int number, const char* first, int count) override;
    /// Writes the records to `indexPath` and their tree to `treePath`; `newFiles` as for BlockWriter.
    void write(const QString& indexPath, const QString& treePath, bool newFiles);
    /// The records of the blocks added so far, in the index's order, one after another.
    QByteArray sortedRecords() const;
    /// Makes room for the records of that many rows at once.
    void reserve(qint64 rows);
    const TableDescription& index() const { return *m_index; }
    /// Whether the index orders its text without regard to case.
    bool caseless() const { return m_caseless; }
    /// Keeps the records past `runBytes` on disk, in sorted runs that write() merges, so that
    /// memory does not follow the table's size (not for sortedRecords()).
    void spillToDisk(qint64 runBytes = 8 << 20) { m_runBytes = runBytes; }

private:
    [[noreturn]] void foreign(const QString& why) const;

    const TableDescription& m_table;
    std::shared_ptr<const TableDescription> m_index;
    std::unique_ptr<RecordCodec> m_codec;
    // Where each field of an index record comes from in a table record (all but the block number).
    std::vector<int> m_from;
    std::vector<bool> m_descending; // of each key field of the index
    bool m_caseless = false;        // its text kept and ordered in upper case
    int m_blockField = 0;
    // The places of the records in m_records, in the index's order.
    std::vector<quint32> order() const;
    // Whether record a goes before record b in the index.
    bool before(const char* a, const char* b) const;
    // Writes the records held, sorted, as one more run on disk.
    void spillRun();

    QByteArray m_records;  // all of them, or those since the last run spilled
    qint64 m_count = 0;    // all of them
    qint64 m_runBytes = 0; // 0: every record held in memory
    std::unique_ptr<QTemporaryFile> m_runFile;
    std::vector<std::pair<qint64, qint64>> m_runs; // each run's first record in m_runFile and count
};

} // namespace advrestore::paradox
