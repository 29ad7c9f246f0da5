// Secondary indexes: read as tables, rebuilt from their table, kept in step by a change.
#include "FixedClock.h"
#include "ParadoxSupport.h"
#include "TestSupport.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "restore/RunUndo.h"
#include "statements/TableStore.h"
#include "store/StoreError.h"
#include "store/paradox/BlockReader.h"
#include "store/paradox/SecondaryIndex.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

using namespace advrestore;
using advrestore::paradox::BlockReader;
using advrestore::paradox::SecondaryIndexBuilder;
using advrestore::paradox::TableDescription;
using namespace advrestore::test;
using namespace advrestore::test::paradox;

namespace {

// The fields of a line of the dump: quoted where they hold a comma or a quote.
QStringList csvFields(const QString& line)
{
    QStringList fields{QString()};
    bool quoted = false;
    const QString text = line.trimmed();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted && c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
            fields.back() += text[++i];
        else if (c == u'"')
            quoted = !quoted;
        else if (c == u',' && !quoted)
            fields << QString();
        else
            fields.back() += c;
    }
    return fields;
}

// The engine's own composite index of the sample, rebuilt from the table's blocks as they lie:
// the same records, in the same order and blocks, and the same tree above them, whether its
// records are sorted in memory or in runs on disk.
TEST(ParadoxIndex, RebuiltFromItsTableIsTheEngines)
{
    // Held in memory, and in sorted runs of 4 KB (72 runs) merged from disk.
    for (const qint64 runBytes : {qint64{0}, qint64{4096}}) {
        SCOPED_TRACE(runBytes);
        QTemporaryDir dir;
        const QString folder = copySample(dir, "zakazky") + u'/';
        const QByteArray table = readFile(folder + "zakazky.db");
        QFile file(folder + "zakazky.db");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const BlockReader reader(file, file.fileName());
        SecondaryIndexBuilder index(reader.description(), folder + "zakazky.XG0");
        if (runBytes > 0)
            index.spillToDisk(runBytes);
        const qint64 headerSize = reader.description().header().size();
        for (const BlockReader::ChainBlock& block : reader.chain())
            index.addBlock(static_cast<int>((block.offset - headerSize) / reader.description().blockSize()) + 1,
                           table.constData() + block.offset + TableDescription::BlockHeaderSize, block.records);
        index.write(dir.filePath("out.XG0"), dir.filePath("out.YG0"), true);
        const QByteArray theirs = readFile(folder + "zakazky.XG0");
        const QByteArray ours = readFile(dir.filePath("out.XG0"));
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(ours.left(0x800), theirs.left(0x800)); // the header, counts and tie bytes included
        // Every record is the engine's but for one block hint: the engine's names block 11 for the
        // table's last row, which lies in block 285 (a hint the engine checks and falls back from;
        // ours is where the row lies).
        constexpr int RecordSize = 57;
        constexpr int BlockSize = 2048;
        QSet<qint64> differing;
        for (qint64 at = 0x800; at < ours.size(); ++at) {
            if (ours[at] == theirs[at])
                continue;
            const qint64 inBlock = (at - 0x800) % BlockSize - TableDescription::BlockHeaderSize;
            EXPECT_GE(inBlock % RecordSize, RecordSize - 2) << "byte " << at << " lies outside a block hint";
            differing.insert(at - inBlock % RecordSize);
        }
        EXPECT_EQ(differing.size(), 1);
        // The tree over the index's blocks is the engine's byte for byte.
        EXPECT_EQ(readFile(dir.filePath("out.YG0")), readFile(folder + "zakazky.YG0"));
    }
}

// A change to a keyed table with a maintained composite, case-insensitive index: rows removed,
// one added and one renamed in lower case. The index written with it holds a record for every row
// of the new table (its indexed fields, text in upper case, its key, the block it lies in), in
// order; its tree's leaves name its blocks with their first keys and counts; the tie bytes hold.
TEST(ParadoxIndex, KeptInStepWithAChange)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "zakazky") + u'/';
    const QString table = folder + "zakazky.db";
    {
        auto store = openTableStore();
        const Fields& fields = store->fields(table);
        const auto field = [&](const char* name) { return *findField(fields, QString::fromLatin1(name)); };
        Transaction transaction(*store);
        for (RowId row = 0; row < 3988; row += 7)
            store->removeRow(table, row);
        store->updateRow(table, 1, {{field("TYPL"), QStringLiteral("12,5l-2,0x999/204")}});
        store->insert(table, {{field("ROK"), qint64{2004}},
                              {field("MESIC"), qint64{12}},
                              {field("DEN"), qint64{31}},
                              {field("TYPL"), QStringLiteral("aa")},
                              {field("TAVBA"), QStringLiteral("zz")}});
        transaction.commit();
    }
    // The rows of the new table as the index must hold them, with the block each lies in.
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const BlockReader reader(file, table);
    const QByteArray bytes = readFile(table);
    std::vector<QStringList> expected;
    const QStringList dump = dumpOf(table).split(u'\n', Qt::SkipEmptyParts).mid(2);
    qint64 row = 0;
    for (const BlockReader::ChainBlock& block : reader.chain()) {
        const int number =
            static_cast<int>((block.offset - reader.description().header().size()) / reader.description().blockSize()) +
            1;
        for (int i = 0; i < block.records; ++i, ++row) {
            // CisloMereni,ROK,MESIC,DEN,SMENA,OPERATOR,TYPL,...,TAVBA (the 11th)
            const QStringList values = csvFields(dump[static_cast<int>(row)]);
            ASSERT_GE(values.size(), 11);
            expected.push_back({values[1], values[2], values[3], values[4], values[6].toUpper(), values[10].toUpper(),
                                values[0], QString::number(number)});
        }
    }
    const QStringList index = dumpOf(folder + "zakazky.XG0").split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(index.size(), static_cast<int>(expected.size()));
    std::vector<QStringList> held;
    for (const QString& line : index)
        held.push_back(csvFields(line));
    // In order: numbers by value (blank first), then the text, then the key.
    const auto key = [](const QStringList& r) {
        const auto number = [](const QString& t) { return t.isEmpty() ? -1 : t.toLongLong(); };
        return std::make_tuple(number(r[0]), number(r[1]), number(r[2]), number(r[3]), r[4], r[5], number(r[6]));
    };
    for (std::size_t i = 1; i < held.size(); ++i)
        EXPECT_LT(key(held[i - 1]), key(held[i])) << i;
    std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    EXPECT_EQ(held, expected);
    // The ties: the index and the table share 0x2E, the index's 0x2F is the primary index's 0x2C.
    const QByteArray x = readFile(folder + "zakazky.XG0");
    EXPECT_EQ(x[0x2E], bytes[0x2E]);
    EXPECT_EQ(x[0x2F], readFile(folder + "zakazky.PX")[0x2C]);
    // The tree: each leaf entry is an index block's first key, its number and its record count.
    const QByteArray y = readFile(folder + "zakazky.YG0");
    const int entry = 61;
    const int keySize = entry - 6;
    std::vector<std::tuple<QByteArray, int, int>> leaves;
    for (qint64 at = 0x800; at < y.size(); at += 2048) {
        const int last = static_cast<qint16>(static_cast<quint8>(y[at + 4]) | static_cast<quint8>(y[at + 5]) << 8);
        for (int i = 0; i <= last / entry; ++i) {
            const char* e = y.constData() + at + 6 + i * entry;
            const auto number = [&](int offset) {
                return static_cast<int>((static_cast<quint8>(e[offset]) << 8 | static_cast<quint8>(e[offset + 1])) ^
                                        0x8000);
            };
            leaves.emplace_back(QByteArray(e, keySize), number(keySize), number(keySize + 2));
        }
    }
    const int blocks = static_cast<int>((x.size() - 0x800) / 2048);
    int matched = 0;
    for (const auto& [first, number, count] : leaves) {
        if (number < 1 || number > blocks)
            continue; // an entry of the root, naming a leaf block of the tree
        const qint64 at = 0x800 + qint64{number - 1} * 2048;
        const int last = static_cast<qint16>(static_cast<quint8>(x[at + 4]) | static_cast<quint8>(x[at + 5]) << 8);
        if (QByteArray(x.constData() + at + 6, keySize) == first && last / 57 + 1 == count)
            ++matched;
    }
    EXPECT_EQ(matched, blocks);
}

// A keyed demo with many duplicates and wrong numbers, of 2,000 + 2,000 rows, with these indexes.
DemoOptions keyedDemo(std::vector<NewIndexes::Index> indexes)
{
    DemoOptions options;
    options.archiveRows = 2000;
    options.scheduleRows = 2000;
    options.duplicatePercent = 30;
    options.misnumberedPercent = 20;
    options.paradox = true;
    options.keyed = true;
    options.indexes = std::move(indexes);
    return options;
}

// A keyed schedule with indexes of every shape through a run: each index holds a record per row
// of the new schedule (its fields, text of a case-insensitive one in upper case, the key FId,
// the block the row lies in), those on dates and times in their order, ascending or descending.
TEST(ParadoxIndex, EveryShapeKeptInStepByARun)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    QTemporaryDir dir;
    struct Shape
    {
        const char* file;
        QStringList fields;
        bool caseless;
        bool descending;
    } shapes[] = {
        {"AdvBlock.X07", {"FDate"}, false, false},
        {"AdvBlock.XG0", {"FDate", "FTime"}, false, false},
        {"AdvBlock.XG1", {"FName"}, true, false}, // text under the Cyrillic order ancyrr
        {"AdvBlock.XG2", {"FDate"}, false, true},
    };
    std::vector<NewIndexes::Index> indexes;
    for (const Shape& shape : shapes)
        indexes.push_back(
            {shape.fields, shape.caseless, shape.descending,
             shape.fields.size() > 1 || shape.caseless || shape.descending ? shape.fields.join(u'_') : QString()});
    const DemoOptions options = keyedDemo(indexes);
    const QString folder = dir.filePath("db") + u'/';
    writeDemo(folder, options, clock.now().date());
    RecordingObserver observer;
    Restoration run(clock, settingsOf("ru_RU"), observer);
    ASSERT_EQ(run.run(folder), Restoration::Outcome::Completed);
    ASSERT_GT(run.summary().duplicatesRemoved, 0);

    const QString table = folder + "AdvBlock.db";
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const BlockReader reader(file, table);
    const QStringList dump = dumpOf(table).split(u'\n', Qt::SkipEmptyParts);
    const QStringList header = csvFields(dump[0]);
    std::vector<int> blockOf;
    reader.readBlocks(file, [&](int number, const char*, int count) { blockOf.insert(blockOf.end(), count, number); });
    ASSERT_EQ(blockOf.size(), static_cast<std::size_t>(dump.size() - 2));
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.file);
        std::vector<QStringList> expected;
        for (qsizetype row = 2; row < dump.size(); ++row) {
            const QStringList values = csvFields(dump[row]);
            QStringList record;
            for (const QString& field : shape.fields) {
                const QString value = values[header.indexOf(field)];
                record << (shape.caseless ? value.toUpper() : value);
            }
            record << values[header.indexOf("FId")] << QString::number(blockOf[static_cast<std::size_t>(row - 2)]);
            expected.push_back(record);
        }
        std::vector<QStringList> held;
        const QStringList index = dumpOf(folder + shape.file).split(u'\n', Qt::SkipEmptyParts);
        for (qsizetype i = 2; i < index.size(); ++i)
            held.push_back(csvFields(index[i]));
        ASSERT_EQ(held.size(), expected.size());
        if (!shape.caseless) {
            // Dates and times compare as their text; the key FId as a number breaks ties.
            const auto before = [&](const QStringList& a, const QStringList& b) {
                for (qsizetype f = 0; f < shape.fields.size(); ++f)
                    if (a[f] != b[f])
                        return shape.descending ? a[f] > b[f] : a[f] < b[f];
                return a[shape.fields.size()].toLongLong() < b[shape.fields.size()].toLongLong();
            };
            for (std::size_t i = 1; i < held.size(); ++i)
                EXPECT_TRUE(before(held[i - 1], held[i])) << i;
        }
        std::sort(held.begin(), held.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(held, expected);
        EXPECT_EQ(readFile(folder + shape.file)[0x2E], readFile(table)[0x2E]);
    }
}

// A run on a keyed schedule with secondary indexes is taken back: every file of the folder is as
// it was, byte for byte, the primary and secondary indexes included; only the tables'
// autoincrement counters (0x49) remember the identities the run gave out.
TEST(ParadoxIndex, UndoOfAKeyedRunGivesBackEveryFile)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    QTemporaryDir dir;
    const DemoOptions options = keyedDemo({{{"FDate"}, false, false, {}}, {{"FName"}, true, false, "FName"}});
    const QString folder = dir.filePath("db") + u'/';
    writeDemo(folder, options, clock.now().date());
    const auto files = [&] {
        std::map<QString, QByteArray> bytes;
        for (const QString& name : QDir(folder).entryList({"AdvBlock.*", "AdvStore.*"}, QDir::Files)) {
            QByteArray content = readFile(folder + name);
            if (name.endsWith(".db"))
                content.replace(0x49, 4, QByteArray(4, '\0'));
            bytes[name] = content;
        }
        return bytes;
    };
    const auto before = files();
    ASSERT_EQ(before.size(), 7u); // two tables, the primary index, two secondary indexes and their trees
    RecordingObserver observer;
    Restoration run(clock, settingsOf("ru_RU"), observer);
    ASSERT_EQ(run.run(folder), Restoration::Outcome::Completed);
    ASSERT_GT(run.summary().duplicatesRemoved, 0);
    ASSERT_NE(files(), before);
    const std::optional<UndoSummary> undone = undoLastRun(folder);
    ASSERT_TRUE(undone.has_value());
    EXPECT_GT(undone->droppedRows, 0);
    EXPECT_EQ(files(), before);
}

} // namespace

// An index whose tree is missing gets it back at the next commit: the run writes the same tree as
// beside an index that had one.
TEST(ParadoxIndex, AMissingTreeIsWrittenAnew)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    QTemporaryDir dir;
    const DemoOptions options = keyedDemo({{{"FDate"}, false, false, {}}});
    std::map<QString, QByteArray> trees;
    for (const bool missing : {false, true}) {
        const QString folder = dir.filePath(missing ? "missing" : "whole") + u'/';
        writeDemo(folder, options, clock.now().date());
        if (missing) {
            ASSERT_TRUE(QFile::remove(folder + "AdvBlock.Y07"));
        }
        RecordingObserver observer;
        Restoration run(clock, settingsOf("ru_RU"), observer);
        ASSERT_EQ(run.run(folder), Restoration::Outcome::Completed);
        trees[folder.section(u'/', -2, -2)] = readFile(folder + "AdvBlock.Y07");
    }
    EXPECT_FALSE(trees["missing"].isEmpty());
    EXPECT_EQ(trees["missing"], trees["whole"]);
}
