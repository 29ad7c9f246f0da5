// The Paradox writer: changes that survive a save, keyed tables in their key order with their
// primary index, created headers, and what it refuses before writing anything.
#include "FaultyRunTables.h"
#include "ParadoxSupport.h"
#include "TestSupport.h"
#include "formats/Formats.h"
#include "formats/TableDump.h"
#include "platform/Platform.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "statements/Query.h"
#include "statements/Statements.h"
#include "statements/Table.h"
#include "store/FileIdentity.h"
#include "store/FolderLock.h"
#include "store/StoreError.h"
#include "store/paradox/CodePage.h"
#include "store/paradox/ParadoxStore.h"
#include "store/paradox/ParadoxTable.h"
#include "store/paradox/PrimaryIndex.h"
#include "store/paradox/SortOrder.h"
#include "store/paradox/SwapJournal.h"
#include "text/DateTimeValue.h"
#include "text/TextRules.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

using namespace advrestore;
using namespace advrestore::test;
using namespace advrestore::test::paradox;

namespace {

// Deletes, changes and appends through the store, then reads the file back.
TEST(ParadoxWriter, ChangesSurviveAndTheHeaderStays)
{
    struct Case
    {
        const char* sample;
        const char* file;
        const char* textField;
    } cases[] = {
        {"pcl", "PCL.DB", "Command"},
        {"amount", "AMOUNT.DB", "Customer #"},
        {"lekarstva", "lekarstva.DB", "preparati"},
        {"biolife", "BIOLIFE.DB", "Common_Name"},
        {"typsammlung", "TypSammlung.DB", "Alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        QTemporaryDir dir;
        const QString path = copySample(dir, c.sample) + u'/' + QString::fromLatin1(c.file);
        const QByteArray headerBefore = readFile(path).left(0x58);
        const QStringList before = dumpOf(path).split("\r\n");
        const qint64 rows = before.size() - 3;
        {
            auto store = openTableStore();
            const Fields& fields = store->fields(path);
            const int text = *findField(fields, QString::fromLatin1(c.textField));
            store->begin();
            store->removeRow(path, 0);
            store->updateRow(path, 1, {{text, QStringLiteral("Chg")}});
            store->commit();
        }
        const QStringList after = dumpOf(path).split("\r\n");
        EXPECT_EQ(after.size(), before.size() - 1);
        EXPECT_EQ(after.mid(0, 2), before.mid(0, 2));
        EXPECT_FALSE(after.contains(before[2]));
        EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const QString& line) { return line.contains("Chg"); }));
        // Every record but the two touched comes back as it was.
        for (qint64 i = 4; i < rows + 2; ++i)
            EXPECT_TRUE(after.contains(before[static_cast<int>(i)])) << before[static_cast<int>(i)].toStdString();
        const QByteArray headerAfter = readFile(path).left(0x58);
        // Only the counts and the block numbers may change; the rest of the fixed header stays.
        // The block count at 0x3A follows the one at 0x0C.
        EXPECT_EQ(headerAfter.mid(0x3A, 2), headerAfter.mid(0x0C, 2));
        for (int i = 0; i < 0x58; ++i) {
            if ((i >= 0x06 && i < 0x12) || (i >= 0x49 && i < 0x4F) || i == 0x3A || i == 0x3B)
                continue;
            EXPECT_EQ(headerAfter[i], headerBefore[i]) << "header byte " << i;
        }
        // Nothing of the commit is left but the folder's lock file, and the primary index of a
        // keyed table that had none.
        QStringList files = QDir(QFileInfo(path).path()).entryList(QDir::Files);
        files.removeAll(FolderLock::FileName);
        QStringList expected = QDir(Samples + u'/' + QString::fromLatin1(c.sample)).entryList(QDir::Files);
        if (ParadoxTable::load(path).keyed() && !expected.contains(QFileInfo(path).completeBaseName() + ".PX")) {
            expected << QFileInfo(path).completeBaseName() + ".PX";
            expected.sort(Qt::CaseInsensitive);
        }
        EXPECT_EQ(files, expected);
    }
}

TEST(ParadoxWriter, KeyedTableKeepsKeyOrderAndItsIndex)
{
    QTemporaryDir dir;
    const QString path = copySample(dir, "amount") + "/AMOUNT.DB";
    {
        auto store = openTableStore();
        const Fields& fields = store->fields(path);
        store->begin();
        // A new first key: the earliest date of all.
        store->insert(path, {{*findField(fields, "Date"), encodeDate(QDate(1980, 1, 1))},
                             {*findField(fields, "Customer #"), QStringLiteral("0001")}});
        store->commit();
    }
    const QStringList lines = dumpOf(path).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2 + 51);
    EXPECT_TRUE(lines[2].startsWith("1980-01-01,0001,")) << lines[2].toStdString();
    QStringList keys;
    for (int i = 2; i < lines.size(); ++i)
        keys << lines[i].section(u',', 0, 1);
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);

    // The primary index has an entry per data block: its first key, its number and its count.
    const QByteArray px = readFile(QFileInfo(path).dir().filePath("AMOUNT.PX"));
    const QByteArray db = readFile(path);
    const int pxHeader = static_cast<quint8>(px[2]) | static_cast<quint8>(px[3]) << 8;
    const int dbHeader = static_cast<quint8>(db[2]) | static_cast<quint8>(db[3]) << 8;
    const int entries = static_cast<quint8>(px[6]);
    const int blocks = static_cast<quint8>(db[0x0C]);
    ASSERT_EQ(entries, blocks);
    // The block count stands twice in each header, as in every file the engine writes.
    EXPECT_EQ(db.mid(0x3A, 2), db.mid(0x0C, 2));
    EXPECT_EQ(px.mid(0x3A, 2), px.mid(0x0C, 2));
    int total = 0;
    for (int i = 0; i < entries; ++i) {
        const char* entry = px.constData() + pxHeader + 6 + i * 14;
        const char* firstRecord = db.constData() + dbHeader + i * 1024 + 6;
        EXPECT_EQ(QByteArray(entry, 8), QByteArray(firstRecord, 8)) << "block " << i + 1;
        EXPECT_EQ(static_cast<quint8>(entry[9]), i + 1);
        total += static_cast<quint8>(entry[11]);
    }
    EXPECT_EQ(total, 51);
}

// A second record with a key the table has already is refused at the commit, naming the key, and
// neither the table nor its index changes; a record whose key is new goes in.
TEST(ParadoxWriter, KeyViolationWritesNothing)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "amount");
    const QString path = folder + "/AMOUNT.DB";
    const QByteArray db = readFile(path);
    const QByteArray px = readFile(folder + "/AMOUNT.PX");
    const QStringList filesBefore = QDir(folder).entryList(QDir::Files);
    QString first;
    {
        auto store = openTableStore();
        const Fields& fields = store->fields(path);
        auto cursor = store->select(Selection{path, {}, std::nullopt, {}, {"Date", "Customer #"}});
        ASSERT_TRUE(cursor->next());
        const Value date = cursor->value(0);
        const Value customer = cursor->value(1);
        first = std::get<QString>(customer);
        store->begin();
        store->insert(path, {{*findField(fields, "Date"), date}, {*findField(fields, "Customer #"), customer}});
        {
            const StoreError error = storeErrorOf([&] { store->commit(); }, "a duplicate key was written");
            const QString text = error.message();
            EXPECT_TRUE(text.startsWith(QDir::toNativeSeparators(path))) << text.toStdString();
            EXPECT_TRUE(text.contains("key violation")) << text.toStdString();
            EXPECT_EQ(error.kind(), StoreError::Kind::KeyViolation);
            EXPECT_TRUE(text.contains("Customer # = " + first)) << text.toStdString();
        }
    }
    EXPECT_EQ(readFile(path), db);
    EXPECT_EQ(readFile(folder + "/AMOUNT.PX"), px);
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.removeAll(FolderLock::FileName);
    EXPECT_EQ(files, filesBefore);
}

// A keyed table emptied by a commit has no data blocks and an index without blocks whose root is
// block 1, as the engine's own empty tables have; it reads back empty.
TEST(ParadoxWriter, EmptiedKeyedTable)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "amount");
    const QString path = folder + "/AMOUNT.DB";
    {
        auto store = openTableStore();
        store->fields(path);
        store->begin();
        EXPECT_EQ(store->remove(path, std::nullopt), 50);
        store->commit();
    }
    const QByteArray db = readFile(path);
    const QByteArray px = readFile(folder + "/AMOUNT.PX");
    for (const QByteArray* header : {&db, &px}) {
        EXPECT_EQ(le16(*header, 0x0C), 0); // blocks
        EXPECT_EQ(le16(*header, 0x3A), 0);
        EXPECT_EQ(le16(*header, 0x0E), 0); // first block
    }
    EXPECT_EQ(le16(px, 0x1E), 1); // the root
    EXPECT_EQ(dumpOf(path).split("\r\n", Qt::SkipEmptyParts).size(), 2);
}

// Each keyed table the engine wrote is in key order by the rules of its sort order (ascii by the
// bytes; the Windows, international and Cyrillic orders without regard to case first): written
// anew, its records keep their order and the dump stays the same.
TEST(ParadoxWriter, KeyedSamplesStayInTheirKeyOrder)
{
    const struct
    {
        const char* sample;
        const char* file;
        const char* index;
        int sortOrder;
    } cases[] = {{"amount", "AMOUNT.DB", "AMOUNT.PX", 0x00},
                 {"lekarstva", "lekarstva.DB", "lekarstva.PX", 0xC0},
                 {"zakazky", "zakazky.db", "zakazky.PX", 0x4C},
                 {"typsammlung", "TypSammlung.DB", "TypSammlung.PX", 0x62}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        QTemporaryDir original;
        QTemporaryDir written;
        const QString from = copySample(original, c.sample) + u'/' + c.file;
        const QString to = copySample(written, c.sample) + u'/' + c.file;
        const ParadoxTable table = ParadoxTable::load(from);
        ASSERT_TRUE(table.keyed());
        EXPECT_EQ(table.sortOrder(), c.sortOrder);
        EXPECT_TRUE(table.knownSortOrder());
        if (!QFile::exists(QFileInfo(from).dir().filePath(c.index)))
            continue;
        QFile::remove(to);
        table.save(to, QFileInfo(to).dir().filePath(c.index));
        EXPECT_EQ(dumpOf(to), dumpOf(from));
    }
}

// In a table of the ascii sort order a text key goes by its bytes: "B2" before "b1"; a table whose
// sort order this program does not know is refused, naming it, before any file changes.
TEST(ParadoxWriter, TextKeysByTheSortOrder)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "amount");
    const QString path = folder + "/AMOUNT.DB";
    {
        auto store = openTableStore();
        const Fields& fields = store->fields(path);
        store->begin();
        for (const char* customer : {"b1", "B2"})
            store->insert(path, {{*findField(fields, "Date"), encodeDate(QDate(1980, 1, 1))},
                                 {*findField(fields, "Customer #"), QString::fromLatin1(customer)}});
        store->commit();
    }
    const QStringList lines = dumpOf(path).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[2].startsWith("1980-01-01,B2,")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("1980-01-01,b1,")) << lines[3].toStdString();

    QByteArray bytes = readFile(path);
    bytes[0x29] = 0x5A;
    writeFile(path, bytes);
    const QByteArray px = readFile(folder + "/AMOUNT.PX");
    auto store = openTableStore();
    const Fields& fields = store->fields(path);
    {
        const StoreError error = storeErrorOf(
            [&] {
                store->begin();
                store->insert(path, {{*findField(fields, "Date"), encodeDate(QDate(1981, 1, 1))},
                                     {*findField(fields, "Customer #"), QStringLiteral("c")}});
                store->commit();
            },
            "a table of an unknown sort order was written");
        EXPECT_TRUE(error.message().contains("sort order 0x5a")) << error.message().toStdString();
    }
    store->rollback();
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(readFile(folder + "/AMOUNT.PX"), px);
}

// Western text keys in the order of the drivers' published weights (ANSIINTL and DBWINUS0 in
// 1252, intl in 437): an accent and case only after the letters (é with e, before upper case),
// ä, ö, ü and ß counted as ae, oe, ue and ss, trailing blanks not counted, å and æ after z, as
// letters of their own. A case-insensitive index holds the text in the Windows driver's upper
// case, which drops the grave, acute and circumflex accents.
TEST(ParadoxWriter, WesternTextKeysByThePublishedWeights)
{
    const QStringList ordered = {"eclair", "éclair", "Eclair", "École", "Masse", "Maße", "Mast", "Mueller",
                                 "Müller", "Muff",   "zebra",  "åsa",   "Åsa",   "[x",   "æble"};
    for (const auto& [sortOrder, codePage] : {std::pair{0x62, 1252}, {0x4C, 1252}, {0xB7, 437}}) {
        SCOPED_TRACE(sortOrder);
        const CodePage text(codePage);
        const auto bytes = [&](const QString& s) { return *text.encode(s); };
        const SortOrder* order = SortOrder::of(sortOrder, codePage);
        ASSERT_NE(order, nullptr);
        for (qsizetype i = 0; i < ordered.size(); ++i) {
            for (qsizetype j = 0; j < ordered.size(); ++j) {
                const int expected = i < j ? -1 : i > j ? 1 : 0;
                EXPECT_EQ(order->compare(bytes(ordered[i]), bytes(ordered[j])), expected)
                    << ordered[i].toStdString() << " against " << ordered[j].toStdString();
            }
        }
        EXPECT_EQ(order->compare("abc  ", "abc"), 0);
        if (codePage != 1252)
            continue;
        QByteArray upper = bytes("àéîõüÿ ßz");
        order->toUpper(upper.data(), static_cast<int>(upper.size()));
        EXPECT_EQ(text.decode(upper), "AEIÕÜY ßZ");
    }
}

// The most records a keyed table holds, for a wide key in 1 and 2 KB blocks: a table of exactly
// that many is written with its primary index, one more is refused with the reason and the limit.
TEST(ParadoxWriter, KeyedTableLimitByKeyWidthAndBlockSize)
{
    using Field = ParadoxTable::Field;
    struct Case
    {
        int blockKb;
        std::vector<Field> fields; // the key fields first, then a number
        qint64 limit;
    } cases[] = {
        // A 400-byte key: two entries to an index block, two records to a data block.
        {1, {{"A", 'A', 200, 0, 0}, {"B", 'A', 200, 0, 0}, {"N", 'I', 0, 0, 0}}, 32768},
        {2, {{"A", 'A', 255, 0, 0}, {"B", 'A', 255, 0, 0}, {"C", 'A', 255, 0, 0}, {"N", 'I', 0, 0, 0}}, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockKb);
        QTemporaryDir dir;
        const QString path = dir.filePath("WIDE.DB");
        const int keys = static_cast<int>(c.fields.size()) - 1;
        ParadoxTable::create(path, c.fields, 866, c.blockKb, keys);
        ParadoxTable table = ParadoxTable::load(path);
        int keySize = 0;
        for (int i = 0; i < keys; ++i)
            keySize += c.fields[static_cast<std::size_t>(i)].size;
        EXPECT_EQ(advrestore::paradox::PrimaryIndexBuilder::rowLimit(table.description(), keySize, c.blockKb * 1024),
                  c.limit);
        for (qint64 n = 0; n < c.limit; ++n) {
            const qint64 row = table.appendRow();
            table.setValue(row, 0, QString::number(n).rightJustified(8, u'0'));
        }
        table.checkKeys();
        ASSERT_TRUE(table.save(dir.filePath("SAVED.DB"), dir.filePath("SAVED.PX")));
        EXPECT_EQ(ParadoxTable::load(dir.filePath("SAVED.DB")).liveRows(), c.limit);
        table.setValue(table.appendRow(), 0, QStringLiteral("x"));
        {
            const StoreError error = storeErrorOf([&] { table.checkKeys(); }, "a table past its limit was taken");
            EXPECT_EQ(error.kind(), StoreError::Kind::Unsupported);
            EXPECT_TRUE(error.message().contains(QStringLiteral("-byte key in index blocks of %1 KB, holds at most %2 "
                                                                "records: its primary index counts at most 32,767")
                                                     .arg(c.blockKb)
                                                     .arg(c.limit)))
                << error.message().toStdString();
        }
    }
}

// A table we create has a header of the shape every real version 7 header has: the bytes they all
// carry alike, and the engine's pointers into its own header (to the field descriptors, the name
// pointers, the table's name and each field's name, and the near ones that follow the names) as
// they lie to each other.
TEST(ParadoxWriter, CreatedHeaderHasTheShapeOfARealOne)
{
    using Field = ParadoxTable::Field;
    QTemporaryDir dir;
    const QString created = dir.filePath("Created.db");
    ParadoxTable::create(created, {Field{"Дата", 'D', 0, 0, 0}, Field{"Name", 'A', 64, 0, 0}, Field{"N", 'I', 0, 0, 0}},
                         1251, 4, 2);
    const QString headers[] = {Samples + "/lekarstva/lekarstva.DB", Samples + "/pyparadox-test/test.db",
                               Samples + "/rparadox-empty/empty.db", Samples + "/typsammlung/TypSammlung.DB", created};
    for (const QString& path : headers) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray h = readFile(path);
        ASSERT_GE(h.size(), 0x800);
        const auto byte = [&](int at) { return static_cast<quint8>(h[at]); };
        const auto word = [&](int at) { return quint32{byte(at)} | quint32{byte(at + 1)} << 8; };
        const auto pointer = [&](int at) { return word(at) | word(at + 2) << 16; };
        const int n = static_cast<int>(word(0x21));
        EXPECT_EQ(byte(0x39), 0x0C);
        for (const int at : {0x3E, 0x3F, 0x56, 0x58, 0x59, 0x5A, 0x5B, 0x6C, 0x6D})
            EXPECT_EQ(byte(at), static_cast<quint8>(readFile(headers[0])[at])) << "byte 0x" << std::hex << at;
        for (const int at : {0x12, 0x2D, 0x2E, 0x70})
            EXPECT_NE(byte(at), 0) << "byte 0x" << std::hex << at;
        const int namePointers = 0x78 + 2 * n;
        EXPECT_EQ(pointer(0x30) - pointer(0x34), quint32(2 * n));
        // The table's name, 261 bytes, then the field names one after the other.
        quint32 expected = pointer(namePointers) + 261;
        qsizetype nameAt = namePointers + 4 + 4 * n + 261;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(pointer(namePointers + 4 + 4 * i), expected) << "field " << i;
            const qsizetype length = h.indexOf('\0', nameAt) - nameAt + 1;
            expected += static_cast<quint32>(length);
            nameAt += length;
        }
        // Three near addresses that follow the names: the end of the used header (after the field
        // numbers and the driver's name), 88 bytes before the names' end, and that plus the numbers.
        const qsizetype driverAt = nameAt + 2 * n;
        EXPECT_EQ(word(0x51), quint32(h.indexOf('\0', driverAt) + 1));
        EXPECT_EQ(word(0x66), quint32(nameAt - 88));
        EXPECT_EQ(word(0x6E), quint32(nameAt - 88 + 2 * n));
    }
}

// The entries of the index block with that number: key bytes, block, count.
std::vector<std::tuple<QByteArray, int, int>> indexBlock(const QByteArray& px, int number)
{
    const auto flipped = [&](qsizetype at) {
        return (static_cast<quint8>(px[at]) << 8 | static_cast<quint8>(px[at + 1])) ^ 0x8000;
    };
    const int recordSize = le16(px, 0);
    const qsizetype at = le16(px, 2) + qsizetype{number - 1} * static_cast<quint8>(px[5]) * 1024;
    const int count = static_cast<qint16>(le16(px, at + 4)) / recordSize + 1;
    std::vector<std::tuple<QByteArray, int, int>> entries;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = at + 6 + qsizetype{i} * recordSize;
        entries.emplace_back(px.mid(entry, recordSize - 6), flipped(entry + recordSize - 6),
                             flipped(entry + recordSize - 4));
    }
    return entries;
}

// The entries of every block of a primary index, in chain order.
std::vector<std::vector<std::tuple<QByteArray, int, int>>> indexBlocks(const QByteArray& px)
{
    const int headerSize = le16(px, 2);
    const int blockSize = static_cast<quint8>(px[5]) * 1024;
    std::vector<std::vector<std::tuple<QByteArray, int, int>>> blocks;
    for (int block = le16(px, 0x0E); block != 0; block = le16(px, headerSize + qsizetype{block - 1} * blockSize))
        blocks.push_back(indexBlock(px, block));
    return blocks;
}

// A table of 285 data blocks needs an index of two levels: the same leaf entries as the database
// engine wrote, and a root over them.
TEST(ParadoxWriter, PrimaryIndexOfTwoLevels)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "zakazky");
    const ParadoxTable table = ParadoxTable::load(folder + "/zakazky.db");
    ASSERT_TRUE(table.save(dir.filePath("out.db"), dir.filePath("out.px")));
    EXPECT_EQ(dumpOf(dir.filePath("out.db")), dumpOf(folder + "/zakazky.db"));
    const QByteArray ours = readFile(dir.filePath("out.px"));
    const QByteArray theirs = readFile(folder + "/zakazky.PX");
    EXPECT_EQ(ours[0x20], 2);
    EXPECT_EQ(ours.left(0x06), theirs.left(0x06));
    const auto ourBlocks = indexBlocks(ours);
    const auto theirBlocks = indexBlocks(theirs);
    std::vector<std::tuple<QByteArray, int, int>> ourLeaves;
    std::vector<std::tuple<QByteArray, int, int>> theirLeaves;
    for (std::size_t i = 1; i < ourBlocks.size(); ++i)
        ourLeaves.insert(ourLeaves.end(), ourBlocks[i].begin(), ourBlocks[i].end());
    for (std::size_t i = 1; i < theirBlocks.size(); ++i)
        theirLeaves.insert(theirLeaves.end(), theirBlocks[i].begin(), theirBlocks[i].end());
    EXPECT_EQ(ourLeaves.size(), 285u);
    EXPECT_EQ(ourLeaves, theirLeaves);
    // Blocks below the root filled as the engine fills them: the whole tree is the engine's.
    EXPECT_EQ(ours.mid(0x800), theirs.mid(0x800));
    // Each root entry: the first key of a leaf block, its number, the records under it.
    ASSERT_EQ(ourBlocks[0].size(), ourBlocks.size() - 1);
    int total = 0;
    for (std::size_t i = 0; i < ourBlocks[0].size(); ++i) {
        const auto& [key, block, count] = ourBlocks[0][i];
        EXPECT_EQ(key, std::get<0>(ourBlocks[i + 1].front()));
        EXPECT_EQ(block, static_cast<int>(i) + 2);
        int sum = 0;
        for (const auto& leaf : ourBlocks[i + 1])
            sum += std::get<2>(leaf);
        EXPECT_EQ(count, sum);
        total += count;
    }
    EXPECT_EQ(total, 3988);
}

// A keyed table of 35,000 blocks of 1 KB: data block numbers past 32,767, and more records under
// an upper index entry than a count can hold if the index blocks were filled. Each entry of the
// lowest level holds the first key and the record count of its data block; each entry above holds
// the first key of the block it names and the sum of that block's counts, never over 32,767.
TEST(ParadoxWriter, PrimaryIndexOfAnySize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.db");
    using Field = ParadoxTable::Field;
    ParadoxTable::create(path, {Field{"Id", 'I', 0, 0, 0}, Field{"Pad", 'A', 200, 0, 0}}, 1251, 1, 1);
    constexpr qint64 Rows = 140000;
    {
        ParadoxTable table = ParadoxTable::load(path);
        // Appended from the last key down: the save puts them in key order.
        for (qint64 i = Rows; i > 0; --i) {
            const qint64 row = table.appendRow();
            table.setValue(row, 0, Value(i * 3));
            table.setValue(row, 1, Value(QStringLiteral("row %1").arg(i)));
        }
        ASSERT_TRUE(table.save(dir.filePath("out.db"), dir.filePath("out.px")));
    }
    const QByteArray db = readFile(dir.filePath("out.db"));
    const QByteArray px = readFile(dir.filePath("out.px"));
    const QByteArray createdPx = readFile(dir.filePath("big.PX"));
    const int dbHeader = le16(db, 2);
    const int dataBlocks = le16(db, 0x0C);
    ASSERT_EQ(dataBlocks, 35000);
    const int levels = static_cast<quint8>(px[0x20]);
    // A byte of unpublished meaning stays as the index had it.
    EXPECT_EQ(px[0x49], createdPx[0x49]);
    EXPECT_EQ(px.mid(0x3A, 2), px.mid(0x0C, 2));
    EXPECT_GE(levels, 3);

    // Walks the tree from the root; gives the records under a block, checking every entry.
    int nextDataBlock = 1;
    qint64 upperCounts = 0;
    std::function<int(int, int)> walk = [&](int block, int level) -> int {
        int records = 0;
        for (const auto& [key, number, count] : indexBlock(px, block)) {
            EXPECT_LE(count, 32767);
            if (level == 1) {
                EXPECT_EQ(number, nextDataBlock++);
                const qsizetype at = dbHeader + qsizetype{number - 1} * 1024;
                EXPECT_EQ(key, db.mid(at + 6, 4)) << "data block " << number;
                EXPECT_EQ(count, static_cast<qint16>(le16(db, at + 4)) / 204 + 1) << "data block " << number;
            } else {
                EXPECT_EQ(key, std::get<0>(indexBlock(px, number).front())) << "index block " << number;
                EXPECT_EQ(count, walk(number, level - 1)) << "index block " << number;
                upperCounts = std::max<qint64>(upperCounts, count);
            }
            records += count;
        }
        return records;
    };
    EXPECT_EQ(walk(le16(px, 0x1E), levels), Rows);
    EXPECT_EQ(nextDataBlock, dataBlocks + 1);
    EXPECT_GT(upperCounts, 20000);

    // Read back, in key order.
    const ParadoxTable back = ParadoxTable::load(dir.filePath("out.db"));
    ASSERT_EQ(back.liveRows(), Rows);
    EXPECT_EQ(back.value(0, 0), Value(qint64{3}));
    EXPECT_EQ(back.value(Rows - 1, 0), Value(Rows * 3));
    EXPECT_EQ(back.value(Rows - 1, 1), Value(QStringLiteral("row %1").arg(Rows)));
}

// A keyed table whose primary index is missing gets one at its next commit: the same entries and
// header as when the engine's index was there to give the header, but for the bytes listed below.
TEST(ParadoxWriter, MissingPrimaryIndexIsWritten)
{
    const struct
    {
        const char* sample;
        const char* table;
        const char* index;
    } cases[] = {{"amount", "AMOUNT.DB", "AMOUNT.PX"}, {"lekarstva", "lekarstva.DB", "lekarstva.PX"}};
    for (const auto& c : cases) {
        QByteArray written[2];
        for (int missing = 0; missing < 2; ++missing) {
            QTemporaryDir dir;
            const QString folder = copySample(dir, c.sample);
            if (missing) {
                ASSERT_TRUE(QFile::remove(folder + u'/' + c.index));
            }
            const QString path = folder + u'/' + c.table;
            auto store = openTableStore();
            const Fields& fields = store->fields(path);
            auto cursor = store->select(Selection{path, {}, std::nullopt, {}, {fields[0].name}});
            ASSERT_TRUE(cursor->next());
            const Value first = cursor->value(0);
            cursor.reset();
            store->begin();
            EXPECT_GE(store->remove(path, Condition{fields[0].name, CompareOp::Equal, first}), 1);
            store->commit();
            written[missing] = readFile(folder + u'/' + c.index);
        }
        const QByteArray& theirs = written[0];
        const QByteArray& ours = written[1];
        ASSERT_EQ(ours.size(), theirs.size()) << c.sample;
        const int nameAt = 0x58 + 2 * static_cast<quint8>(theirs[0x21]) + 4;
        const QByteArray name = QFileInfo(c.table).completeBaseName().toLatin1() + ".PX";
        EXPECT_EQ(ours.mid(nameAt, name.size() + 1), name + '\0') << c.sample;
        for (qsizetype i = 0; i < nameAt; ++i) {
            // Not compared: pointers and counters of changes, which the engine keeps in memory
            // (0x2A to 0x37, the slot before the name), and two bytes nobody has told the meaning of.
            const bool unknown =
                (i >= 0x12 && i < 0x14) || (i >= 0x2A && i < 0x38) || (i >= 0x51 && i < 0x53) || i >= nameAt - 4;
            if (!unknown) {
                EXPECT_EQ(ours[i], theirs[i]) << c.sample << " byte 0x" << std::hex << i;
            }
        }
    }
}

TEST(ParadoxWriter, RefusesBeforeChangingAnything)
{
    QTemporaryDir dir;
    const QString zakazky = copySample(dir, "zakazky") + "/zakazky.db";
    {
        // Another table's index: its tie byte is not this one's.
        const QString index = QFileInfo(zakazky).dir().filePath("zakazky.XG0");
        QByteArray bytes = readFile(index);
        bytes[0x2E] = static_cast<char>(bytes[0x2E] ^ 1);
        writeFile(index, bytes);
    }
    const QString pcl = copySample(dir, "pcl") + "/PCL.DB";
    const QString biolife = copySample(dir, "biolife") + "/BIOLIFE.DB";
    QFile lock(QFileInfo(pcl).dir().filePath("PDOXUSRS.LCK"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    // A lock file that a running program holds locked, as the database engine does.
    platform::FileLock engine;
    ASSERT_TRUE(engine.tryLock(QFileInfo(biolife).dir().filePath("PARADOX.LCK"), true));
    struct Case
    {
        QString path;
        QString message;
        StoreError::Kind kind;
    } cases[] = {
        {zakazky,
         native(QFileInfo(zakazky).dir().filePath("zakazky.XG0")) + ": this secondary index does not belong to " +
             native(zakazky) + ": its tie byte is not the table's",
         StoreError::Kind::Damaged},
#ifndef Q_OS_WIN
        // Nobody holds it; only Windows can tell that it was left by a program that stopped.
        {pcl,
         native(pcl) + ": the table may be in use by another program: the lock file PDOXUSRS.LCK is in the folder. "
                       "Close the programs that use the database; if none of them runs, the lock file was left by one "
                       "that stopped and can be deleted",
         StoreError::Kind::InUse},
#endif
        {biolife,
         native(biolife) + ": the table is in use by another program, which holds the lock file PARADOX.LCK. "
                           "Close the programs that use the database, then try again",
         StoreError::Kind::InUse},
    };
    for (const Case& c : cases) {
        const QByteArray before = readFile(c.path);
        auto store = openTableStore();
        store->fields(c.path);
        {
            const StoreError error = storeErrorOf([&] { store->begin(); }, "no refusal");
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.kind(), c.kind);
        }
        EXPECT_EQ(readFile(c.path), before);
    }
#ifdef Q_OS_WIN
    // A lock file that no program holds open was left by one that stopped: it stops nothing.
    auto store = openTableStore();
    store->fields(pcl);
    EXPECT_NO_THROW(store->begin());
    store->rollback();
#endif
}

// The width of a text field counts bytes: a double-byte code page holds half as many of its wide
// characters and never keeps half of one.
TEST(ParadoxWriter, TextIsCutToTheFieldAndMustFitTheCodePage)
{
    const struct
    {
        int codePage;
        const char* written;
        const char* kept;
        const char* foreign;
    } cases[] = {
        {1251, "Привет, мир", "Приве", "日本"},
        {936, "广告时段表", "广告", "😀"}, // two bytes each: the third would need bytes 5 and 6
        {936, "ab广告时段", "ab广", "ok😀"},
        {852, "Žluťoučký kůň", "Žluťo", "日本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        QTemporaryDir dir;
        const QString path = dir.filePath("T.db");
        ParadoxTable::create(path, {{"FName", 'A', 5, 0, 0}}, c.codePage);
        {
            auto store = openTableStore();
            store->fields(path);
            store->begin();
            store->insert(path, {{0, QString::fromUtf8(c.written)}});
            store->commit();
        }
        EXPECT_EQ(dumpOf(path), "FName\r\nA5\r\n" + QString::fromUtf8(c.kept) + "\r\n");
        auto store = openTableStore();
        store->fields(path);
        store->begin();
        {
            const StoreError error = storeErrorOf(
                [&] {
                    store->insert(path, {{0, QString::fromUtf8(c.foreign)}});
                },
                "no error");
            EXPECT_EQ(error.message(), native(path) + QStringLiteral(": row 2, field FName: \"%1\" holds a character "
                                                                     "that code page %2 cannot hold")
                                                          .arg(QString::fromUtf8(c.foreign))
                                                          .arg(c.codePage));
        }
    }
}

} // namespace
