#include "FaultyRunTables.h"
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
#include "store/StoreHooks.h"
#include "store/paradox/ParadoxStore.h"
#include "store/paradox/ParadoxTable.h"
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

namespace {

// A little-endian 16-bit number of a table or index file.
int le16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint8>(bytes[at]) | static_cast<quint8>(bytes[at + 1]) << 8;
}

const QString Samples = QStringLiteral(ADVRESTORE_SAMPLES);

QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString dumpOf(const QString& path, int codePage = 0)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    dumpTable(path, buffer, codePage);
    return QString::fromUtf8(buffer.data());
}

// A sample's folder copied where a test may change it.
QString copySample(const QTemporaryDir& dir, const QString& sample)
{
    const QString target = dir.filePath(sample);
    QDir().mkpath(target);
    for (const QString& name : QDir(Samples + u'/' + sample).entryList(QDir::Files)) {
        QFile::copy(Samples + u'/' + sample + u'/' + name, target + u'/' + name);
        QFile::setPermissions(target + u'/' + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    return target;
}

// A Paradox demo of as many archive as schedule rows in dir/db, for the clock's day.
TEST(ParadoxReader, EverySampleDumpsAsExpected)
{
    struct Case
    {
        const char* table;
        const char* expected;
        int codePage;
    } cases[] = {
        {"amount/AMOUNT.DB", "amount/AMOUNT.expected.csv", 0},
        {"biolife/BIOLIFE.DB", "biolife/BIOLIFE.expected.csv", 0},
        {"lekarstva/lekarstva.DB", "lekarstva/lekarstva.expected.csv", 0},
        {"pcl/PCL.DB", "pcl/PCL.expected.csv", 0},
        {"pyparadox-test/test.db", "pyparadox-test/test.expected.csv", 0},
        {"pyparadox-test/test.db", "pyparadox-test/test.expected.cp1251.csv", 1251},
        {"rparadox-empty/empty.db", "rparadox-empty/empty.expected.csv", 0},
        {"typsammlung/TypSammlung.DB", "typsammlung/TypSammlung.expected.csv", 0},
        {"zakazky/zakazky.db", "zakazky/zakazky.expected.csv", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const QString expected = QString::fromUtf8(readFile(Samples + u'/' + QString::fromLatin1(c.expected)));
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(dumpOf(Samples + u'/' + QString::fromLatin1(c.table), c.codePage), expected);
    }
}

TEST(ParadoxReader, ValuesAsTheStoreReadsThem)
{
    const ParadoxTable test = ParadoxTable::load(Samples + "/pyparadox-test/test.db", 1251);
    // Blank Long Integers are blank, not -2147483648.
    int blanks = 0;
    for (qint64 row = 0; row < test.rowSlots(); ++row)
        for (int field = 0; field < static_cast<int>(test.paradoxFields().size()); ++field)
            blanks +=
                test.paradoxFields()[static_cast<std::size_t>(field)].type == 'I' && isBlank(test.value(row, field));
    EXPECT_EQ(blanks, 4);
    EXPECT_EQ(std::get<QString>(test.value(0, 2)), QStringLiteral("Внешний мир"));

    const ParadoxTable types = ParadoxTable::load(Samples + "/typsammlung/TypSammlung.DB");
    // Zweite Zeile: -40 everywhere, 1999-09-09 11:11:11.
    EXPECT_EQ(std::get<double>(types.value(4, 1)), -40.0);
    EXPECT_EQ(std::get<qint64>(types.value(4, 3)), -40);
    EXPECT_EQ(dateOf(std::get<double>(types.value(4, 6))), QDate(1999, 9, 9));
    EXPECT_EQ(timeOfDayMsecs(std::get<double>(types.value(4, 7))), (11 * 3600 + 11 * 60 + 11) * 1000);
    const double stamp = std::get<double>(types.value(4, 8));
    EXPECT_EQ(dateOf(stamp), QDate(2003, 6, 10));
    EXPECT_EQ(timeOfDayMsecs(stamp), (11 * 3600 + 11 * 60 + 11) * 1000);
    // A time of exactly midnight is a value, not a blank.
    EXPECT_EQ(types.value(0, 7), Value(0.0));
}

TEST(ParadoxReader, RefusesWhatItCannotRead)
{
    {
        const StoreError error =
            storeErrorOf([&] { ParadoxTable::load(Samples + "/encrypted/encrypted.db"); }, "read an encrypted table");
        EXPECT_TRUE(error.message().endsWith("the table is encrypted (password protected)"));
    }
    // Headers whose counts disagree with the file: each refused with the reason, never read past.
    struct Case
    {
        const char* sample;
        const char* file;
        int offset;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"pcl", "PCL.DB", 0x06, QByteArray("\xa2\x00", 2), "the header counts 162 records but the blocks hold 161"},
        {"amount", "AMOUNT.DB", 0x23, QByteArray("\x0b\x00", 2),
         "the header names 11 key fields but the table has 10 fields"},
        {"pcl", "PCL.DB", 0x00, QByteArray("\x00\x10", 2),
         "a record of 4096 bytes does not fit in a block of 1024 bytes"},
        {"pcl", "PCL.DB", 0x0C, QByteArray("\x01\x00", 2), "the block chain is damaged at block 2"},
        {"pcl", "PCL.DB", 0x0C, QByteArray("\xff\xff", 2), "the header counts 65535 blocks but the file holds 34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        QTemporaryDir dir;
        const QString path = copySample(dir, c.sample) + u'/' + QString::fromLatin1(c.file);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(c.offset);
        file.write(c.bytes);
        file.close();
        {
            const StoreError error = storeErrorOf([&] { ParadoxTable::load(path); }, "read a damaged table");
            EXPECT_EQ(error.message(), native(path) + ": " + c.message);
            EXPECT_EQ(error.kind(), StoreError::Kind::Damaged);
        }
    }
}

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

// Tables of the Windows Cyrillic driver (ancyrr, sort order 0x8F, code page 1251) keyed on a name,
// through a run: the schedule comes out in the driver's own order (digits and signs, Latin, then
// Cyrillic with Ё after Е, lower case before upper case of one letter, a shorter name first, the
// brackets after every letter), and the header keeps the driver's byte.
TEST(ParadoxRun, KeyedByNameInTheCyrillicOrder)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    using Field = ParadoxTable::Field;
    const std::vector<Field> fields = {
        {"FName", 'A', 64, 0, 0},     {"FDayOfWeek", 'I', 0, 0, 0}, {"FNumber", 'I', 0, 0, 0}, {"FOrder", 'I', 0, 0, 0},
        {"FYearOrder", 'I', 0, 0, 0}, {"FDate", 'D', 0, 0, 0},      {"FTime", 'T', 0, 0, 0},
    };
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const auto fill = [&](const QString& file, const QStringList& names, QDate date) {
        ParadoxTable::create(folder + file, fields, 1251, 4, 1);
        auto store = openTableStore();
        const Fields& info = store->fields(folder + file);
        store->begin();
        int time = 0;
        for (const QString& name : names)
            store->insert(folder + file,
                          {{*findField(info, "FName"), name},
                           {*findField(info, "FNumber"), qint64{1}},
                           {*findField(info, "FDate"), encodeDate(date)},
                           {*findField(info, "FTime"), encodeDateTime(QDate(1899, 12, 30), ++time * 60000)}});
        store->commit();
    };
    fill(ScheduleFile, {"Жук", "apple", "Ёлка", "Я", "[x]", "Абв"}, QDate(2026, 12, 13));
    fill(ArchiveFile, {"яблоко", "ёж", "1 марта", "Zebra", "жаба", "абв", "Mango", "Ель"}, QDate(2026, 12, 14));
    EXPECT_EQ(static_cast<quint8>(readFile(folder + ScheduleFile)[0x29]), 0x8F);

    RecordingObserver observer;
    Restoration restoration(clock, settingsOf("ru_RU"), observer);
    ASSERT_EQ(restoration.run(folder), Restoration::Outcome::Completed);
    QStringList names;
    for (const QString& line : dumpOf(folder + ScheduleFile).split("\r\n", Qt::SkipEmptyParts).mid(2))
        names << line.section(u',', 0, 0).remove(u'"');
    EXPECT_EQ(names, QStringList({"1 марта", "apple", "Mango", "Zebra", "абв", "Абв", "Ель", "ёж", "Ёлка", "жаба",
                                  "Жук", "Я", "яблоко", "[x]"}));
}

// A version 3 header has no code page: a table of the DOS Cyrillic driver (cyrr, 0xC0) reads its
// text in code page 866, as that driver keeps it.
TEST(ParadoxReader, CodePageFromTheDriverOfAVersion3Header)
{
    QTemporaryDir dir;
    const QString path = copySample(dir, "pcl") + "/PCL.DB";
    const ParadoxTable before = ParadoxTable::load(path);
    int field = -1;
    for (int i = 0; i < static_cast<int>(before.paradoxFields().size()) && field < 0; ++i)
        if (before.paradoxFields()[static_cast<std::size_t>(i)].type == 'A' &&
            before.paradoxFields()[static_cast<std::size_t>(i)].size >= 6)
            field = i;
    ASSERT_GE(field, 0);
    // "Привет" in code page 866, as a record's text.
    const QByteArray privet("\x8F\xE0\xA8\xA2\xA5\xE2", 6);
    QByteArray record(before.recordSize(), '\0');
    std::memcpy(record.data() + before.paradoxFields()[static_cast<std::size_t>(field)].offset, privet.constData(), 6);
    EXPECT_EQ(before.codePage(), 437);
    QByteArray bytes = readFile(path);
    bytes[0x29] = static_cast<char>(0xC0);
    writeFile(path, bytes);
    const ParadoxTable cyrr = ParadoxTable::load(path);
    EXPECT_EQ(cyrr.codePage(), 866);
    EXPECT_EQ(cyrr.valueIn(record.constData(), field, 0), Value(QStringLiteral("Привет")));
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
        EXPECT_EQ(table.keyedRowLimit(keySize, c.blockKb * 1024), c.limit);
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
// pointers, the table's name and each field's name) as they lie to each other.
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
        EXPECT_EQ(word(0x6E) - word(0x66), quint32(2 * n));
        EXPECT_NE(word(0x51), 0U);
        // The table's name, 261 bytes, then the field names one after the other.
        quint32 expected = pointer(namePointers) + 261;
        qsizetype nameAt = namePointers + 4 + 4 * n + 261;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(pointer(namePointers + 4 + 4 * i), expected) << "field " << i;
            const qsizetype length = h.indexOf('\0', nameAt) - nameAt + 1;
            expected += static_cast<quint32>(length);
            nameAt += length;
        }
    }
}

// A later header whose code page is 0 reads as a version 3 header without one: code page 437.
TEST(ParadoxReader, CodePageZeroReadsAs437)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "biolife");
    const QString path = folder + "/BIOLIFE.DB";
    QByteArray bytes = readFile(path);
    bytes[0x6A] = 0;
    bytes[0x6B] = 0;
    writeFile(path, bytes);
    EXPECT_EQ(ParadoxTable::load(path).codePage(), 437);
    EXPECT_EQ(dumpOf(path), QString::fromUtf8(readFile(folder + "/BIOLIFE.expected.csv")));
}

// A BCD value below one keeps its leading zero, also when every digit lies after the point.
TEST(ParadoxReader, BcdBelowOneHasItsLeadingZero)
{
    QTemporaryDir dir;
    const QString path = copySample(dir, "typsammlung") + "/TypSammlung.DB";
    QByteArray bytes = readFile(path);
    const ParadoxTable table = ParadoxTable::load(path);
    int bcd = -1;
    for (std::size_t i = 0; i < table.paradoxFields().size(); ++i)
        if (table.paradoxFields()[i].type == '#')
            bcd = static_cast<int>(i);
    ASSERT_GE(bcd, 0);
    const int firstRecord = le16(bytes, 2) + (le16(bytes, 0x0E) - 1) * static_cast<quint8>(bytes[5]) * 1024 + 6;
    const int at = firstRecord + table.paradoxFields()[static_cast<std::size_t>(bcd)].offset;
    // The field shows 6 digits after the point.
    const struct
    {
        int scale;
        int at; // where the digits 1229 stand among the 32
        const char* text;
    } cases[] = {{32, 0, "0.122900"}, {30, 0, "12.290000"}, {6, 26, "0.122900"}, {6, 22, "1229.000000"}};
    for (const auto& c : cases) {
        // Positive, not blank, the scale; then 32 digits, the last `scale` of them after the point.
        QByteArray digits(32, '0');
        digits.replace(c.at, 4, "1229");
        bytes[at] = static_cast<char>(0xC0 | c.scale);
        for (int i = 0; i < 16; ++i)
            bytes[at + 1 + i] = static_cast<char>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
        writeFile(path, bytes);
        EXPECT_EQ(ParadoxTable::load(path).dumpText(0, bcd), c.text) << c.scale;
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
         native(zakazky) + ": the table has a secondary index (zakazky.XG0), which this program cannot keep up to date",
         StoreError::Kind::Unsupported},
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

// A name moved by a run keeps its bytes: the control bytes 0x1A and 0x1C of the DOS code pages,
// 0xAA of code page 852 (¬), and bytes that code pages 1251 and 1252 leave undefined, whichever
// code page the two tables have.
TEST(ParadoxRun, NamesKeepTheirBytes)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    using Field = ParadoxTable::Field;
    const std::vector<Field> fields = {
        {"FNumber", 'I', 0, 0, 0},    {"FName", 'A', 64, 0, 0},     {"FDate", 'D', 0, 0, 0},
        {"FTime", 'T', 0, 0, 0},      {"FDayOfWeek", 'I', 0, 0, 0}, {"FOrder", 'I', 0, 0, 0},
        {"FYearOrder", 'I', 0, 0, 0}, {"FDuration", 'I', 0, 0, 0},  {"FClient", 'A', 40, 0, 0},
    };
    for (const auto& [codePage, name] :
         {std::pair{437, QByteArray("Ad\x1A\x1C\x7F")}, std::pair{850, QByteArray("Ad\x1A\x1C")},
          std::pair{852, QByteArray("Spot\x1A\x1C\xAA-\x7F")}, std::pair{866, QByteArray("\x1A\x1C\xAA")},
          // Bytes the code page leaves undefined, beside its own letters.
          std::pair{1251, QByteArray("\xD0\xEE\xEB\xE8\xEA\x98")},
          std::pair{1252, QByteArray("Ad\x81\x8D\x8F\x90\x9D\xE9")}}) {
        SCOPED_TRACE(codePage);
        QTemporaryDir dir;
        const QString folder = dir.path() + u'/';
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            ParadoxTable::create(folder + file, fields, codePage);
            ParadoxTable table = ParadoxTable::load(folder + file);
            const qint64 row = table.appendRow();
            table.setValue(row, 0, qint64{1});
            // The value as the table reads these bytes.
            QByteArray record(table.recordSize(), '\0');
            std::memcpy(record.data() + table.paradoxFields()[1].offset, name.constData(),
                        static_cast<std::size_t>(name.size()));
            table.setValue(row, 1, table.valueIn(record.constData(), 1, row));
            table.setValue(row, 2, encodeDate(file == ArchiveFile ? QDate(2026, 12, 14) : QDate(2026, 12, 13)));
            table.setValue(row, 3, encodeDateTime(QDate(1899, 12, 30), 36000000));
            EXPECT_FALSE(table.save(folder + "new.db", QString()));
            QFile::remove(folder + file);
            QFile::rename(folder + "new.db", folder + file);
            ASSERT_TRUE(readFile(folder + file).contains(name));
        }
        RecordingObserver observer;
        Restoration restoration(clock, settingsOf("ru_RU"), observer);
        ASSERT_EQ(restoration.run(folder), Restoration::Outcome::Completed);
        EXPECT_EQ(restoration.summary().restored, 1);
        const QByteArray schedule = readFile(folder + ScheduleFile);
        EXPECT_EQ(schedule.count(name), 2);
    }
}

// A writer that stopped on either side of its commit point: a reader leaves its files alone while
// the folder is locked; the next writer completes the commit or discards it, touching no file
// that the journal does not name.
TEST(ParadoxWriter, InterruptedCommitIsCompletedOrDiscardedByTheNextWriter)
{
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "not committed");
        QTemporaryDir dir;
        const QString folder = copySample(dir, "pcl");
        const QString path = QFileInfo(folder + "/PCL.DB").absoluteFilePath();
        const QString before = dumpOf(path);
        // Files of the operator that look like ours.
        const QStringList operatorFiles = {"PCL.DB.new", "PCL.DB.old", "PCL.x.new", "advrestore.swap.old",
                                           "PCL.DB.advrestore-1-0000abcd.tmp"};
        for (const QString& name : operatorFiles) {
            QFile file(folder + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(name.toUtf8());
        }

        ParadoxTable changed = ParadoxTable::load(path);
        changed.removeRow(0);
        const QString temp = SwapJournal::tempNameFor(path);
        // The writer stops for good here: its journal is never completed nor discarded.
        SwapJournal stopped(folder);
        SwapJournal::Entry entry{path, temp, FileIdentity::of(path), {}};
        stopped.prepare({entry});
        changed.save(temp, QString());
        entry.after = FileIdentity::of(temp);
        if (committed)
            stopped.commit({entry});
        const QString after = dumpOf(temp);
        ASSERT_NE(before, after);

        {
            // Another writer holds the folder: readers see the tables as they are.
            FolderLock writer;
            writer.acquire(folder, path);
            EXPECT_EQ(dumpOf(path), before);
            EXPECT_TRUE(QFile::exists(temp));
            EXPECT_TRUE(SwapJournal::pending(folder));
        }
        auto store = openTableStore();
        store->fields(path);
        EXPECT_EQ(dumpOf(path), committed ? after : before);
        EXPECT_FALSE(QFile::exists(temp));
        EXPECT_FALSE(SwapJournal::pending(folder));
        for (const QString& name : operatorFiles) {
            QFile file(folder + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(file.readAll(), name.toUtf8());
        }
    }
}

// A journal left committed by a run that was stopped between its two moves, after which the folder
// was changed by hand: the next writer completes nothing over files that are not the ones the
// journal names, says so, and leaves every file as it is until a person decides.
TEST(ParadoxWriter, StaleJournalCompletesNothingItDidNotWrite)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    struct Case
    {
        const char* name;
        std::function<void(const QString& folder, const QString& backup)> meddle;
    } cases[] = {
        // The operator puts back a copy of both tables taken before the run.
        {"backup restored",
         [](const QString& folder, const QString& backup) {
             for (const QString& file : {ScheduleFile, ArchiveFile}) {
                 QFile::remove(folder + file);
                 QFile::copy(backup + file, folder + file);
             }
         }},
        // Another program changes a name in the old archive, in place, size kept.
        {"old table changed in place",
         [](const QString& folder, const QString&) {
             QFile file(folder + ArchiveFile);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(file.size() - 40);
             file.write("Z");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = paradoxDemo(dir, 300, clock) + u'/';
        const QString backup = dir.filePath("backup") + u'/';
        QDir().mkpath(backup);
        for (const QString& file : {ScheduleFile, ArchiveFile})
            ASSERT_TRUE(QFile::copy(folder + file, backup + file));
        // The run stops for good between moving the new schedule and the new archive in place.
        {
            RecordingObserver observer;
            Restoration run(clock, settingsOf("ru_RU"), observer);
            const StepHookScope stepHook([&](const char* step) {
                if (std::string(step) != "swap")
                    return;
                const QString journal = folder + SwapJournal::FileName;
                QFile::copy(journal, journal + ".kept");
                QStringList temps = QDir(folder).entryList({"*.advrestore-*.tmp"}, QDir::Files);
                for (const QString& temp : temps)
                    QFile::copy(folder + temp, folder + temp + ".kept");
                throw StoreError(QStringLiteral("stopped"));
            });
            EXPECT_THROW(run.run(folder), StoreError);
        }
        // What a stop right after the commit point and the first move leaves: rebuilt from the
        // copies kept at the swap, with a journal committed as the run would have committed it.
        std::vector<SwapJournal::Entry> entries;
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            const QStringList kept = QDir(folder).entryList({file + ".advrestore-*.tmp.kept"}, QDir::Files);
            ASSERT_EQ(kept.size(), 1);
            const QString temp = folder + kept[0].chopped(5);
            ASSERT_TRUE(QFile::rename(folder + kept[0], temp));
            entries.push_back({QFileInfo(folder + file).canonicalFilePath(), temp, FileIdentity::of(folder + file),
                               FileIdentity::of(temp)});
        }
        QFile::remove(folder + QString::fromLatin1(SwapJournal::FileName) + ".kept");
        {
            SwapJournal stopped(folder);
            stopped.prepare(entries);
            stopped.commit(entries);
        }
        ASSERT_TRUE(QFile::remove(entries[0].target));
        ASSERT_TRUE(QFile::rename(entries[0].temp, entries[0].target));
        c.meddle(folder, backup);

        QStringList files = QDir(folder).entryList(QDir::Files);
        std::vector<QByteArray> contents;
        for (const QString& name : files)
            contents.push_back(readFile(folder + name));
        RecordingObserver observer;
        Restoration next(clock, settingsOf("ru_RU"), observer);
        {
            const StoreError error = storeErrorOf([&] { next.run(folder); }, "a stale journal was completed");
            EXPECT_EQ(error.kind(), StoreError::Kind::Damaged);
            EXPECT_TRUE(error.message().contains("holds a change that a run left unfinished"))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(native(entries[1].temp))) << error.message().toStdString();
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), files);
        for (int i = 0; i < files.size(); ++i)
            EXPECT_EQ(readFile(folder + files[i]), contents[static_cast<std::size_t>(i)]) << files[i].toStdString();
    }
}

// Another program's change to a table made while the run writes its new files, even one that keeps
// the file's size and time, stops the run: the change stays, nothing of the run is written. It is
// found by the old file's content when it comes before the check, and by the file's stamp when it
// comes between the check and the moves, after the commit point is recorded (which is then
// withdrawn). Tables with and without a key take the same commit. On Windows the run holds its
// tables against other writers, so there the change cannot be made and the run completes.
TEST(ParadoxRun, ChangeDuringTheCommitIsKept)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    for (const bool atLastLook : {false, true})
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            for (const bool keyed : {false, true}) {
                SCOPED_TRACE((file + (keyed ? " keyed" : " without a key") +
                              (atLastLook ? ", after the check" : ", before the check"))
                                 .toStdString());
                QTemporaryDir dir;
                QString folder = paradoxDemo(dir, 300, clock) + u'/';
                if (keyed) {
                    // The same rows in tables keyed on their identity.
                    const QString keyedFolder = dir.filePath("keyed") + u'/';
                    QDir().mkpath(keyedFolder);
                    for (const QString& name : {ScheduleFile, ArchiveFile}) {
                        const ParadoxTable plain = ParadoxTable::load(folder + name);
                        std::vector<ParadoxTable::Field> fields = plain.paradoxFields();
                        fields[0].type = 'I';
                        ParadoxTable::create(keyedFolder + name, fields, 1251, 4, 1);
                        auto store = openTableStore();
                        store->fields(keyedFolder + name);
                        store->begin();
                        const qint64 firstKey = name == ArchiveFile ? 1000000 : 1;
                        for (qint64 row = 0; row < plain.rowSlots(); ++row) {
                            RowValues values;
                            for (int f = 0; f < static_cast<int>(fields.size()); ++f)
                                values.push_back({f, f == 0 ? Value(firstKey + row) : plain.value(row, f)});
                            store->insert(keyedFolder + name, values);
                        }
                        store->commit();
                    }
                    folder = keyedFolder;
                }
                const QString path = folder + file;
                QByteArray edited;
                bool keptOut = false;
                RecordingObserver observer;
                Restoration run(clock, settingsOf("ru_RU"), observer);
                const auto edit = [&] {
                    const QDateTime modified = QFileInfo(path).lastModified();
                    QFile table(path);
                    if (!table.open(QIODevice::ReadWrite)) {
                        keptOut = true;
                        return;
                    }
                    edited = table.readAll();
                    // One letter of the last record's text, size and modification time kept.
                    edited[edited.size() - 100] = edited[edited.size() - 100] == 'Q' ? 'R' : 'Q';
                    table.seek(0);
                    table.write(edited);
                    table.setFileTime(modified, QFileDevice::FileModificationTime);
                    table.close();
                };
                StoreHooks hooks;
                (atLastLook ? hooks.afterCommitRecord : hooks.beforeSwap) = edit;
                const StoreHooksScope hookScope(std::move(hooks));
                QStringList files = QDir(folder).entryList(QDir::Files);
                std::map<QString, QByteArray> before;
                for (const QString& name : files)
                    before[name] = readFile(folder + name);
#ifdef Q_OS_WIN
                EXPECT_EQ(run.run(folder), Restoration::Outcome::Completed);
                EXPECT_TRUE(keptOut);
                EXPECT_TRUE(edited.isEmpty());
                continue;
#endif
                EXPECT_FALSE(keptOut);
                {
                    const StoreError error = storeErrorOf([&] { run.run(folder); }, "the change was overwritten");
                    EXPECT_EQ(error.kind(), StoreError::Kind::ChangedElsewhere);
                    EXPECT_TRUE(error.message().startsWith(native(path) + " was changed by another program"))
                        << error.message().toStdString();
                }
                ASSERT_FALSE(edited.isEmpty());
                before[file] = edited;
                EXPECT_EQ(QDir(folder).entryList(QDir::Files), files);
                for (const QString& name : files)
                    EXPECT_EQ(readFile(folder + name), before[name]) << name.toStdString();
                EXPECT_FALSE(SwapJournal::pending(folder));
            }
        }
}

// A program of the database engine that comes to the tables while the run works holds its lock
// files by the time the run would swap the tables: the run stops there, changing nothing.
TEST(ParadoxRun, EngineComingInDuringTheRunStopsTheSwap)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    for (const QString& lockFile : {QStringLiteral("PDOXUSRS.LCK"), QStringLiteral("AdvBlock.LCK")}) {
        SCOPED_TRACE(lockFile.toStdString());
        QTemporaryDir dir;
        const QString folder = paradoxDemo(dir, 200, clock) + u'/';
        const QByteArray schedule = readFile(folder + ScheduleFile);
        const QByteArray archive = readFile(folder + ArchiveFile);
        QFile engineLock(folder + lockFile);
        StoreHooks hooks;
        hooks.beforeSwap = [&] { ASSERT_TRUE(engineLock.open(QIODevice::WriteOnly)); };
        const StoreHooksScope hookScope(std::move(hooks));
        RecordingObserver observer;
        Restoration run(clock, settingsOf("ru_RU"), observer);
        const StoreError error = storeErrorOf([&] { run.run(folder); }, "the tables were swapped under the engine");
        EXPECT_EQ(error.kind(), StoreError::Kind::InUse);
        EXPECT_TRUE(error.message().contains(lockFile)) << error.message().toStdString();
        EXPECT_EQ(readFile(folder + ScheduleFile), schedule);
        EXPECT_EQ(readFile(folder + ArchiveFile), archive);
        EXPECT_FALSE(SwapJournal::pending(folder));
    }
}

// A change that completed but whose swap list could not be removed is finished: the next opening
// removes the list, whatever other programs wrote to the tables since, and refuses nothing.
TEST(ParadoxWriter, SwapListLeftByAFinishedChange)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "pcl");
    const QString path = QFileInfo(folder + "/PCL.DB").absoluteFilePath();
    const QString journalPath = folder + "/" + SwapJournal::FileName;
    QByteArray journalBytes;
    {
        SwapJournal journal(folder);
        std::vector<SwapJournal::Entry> entries{{path, SwapJournal::tempNameFor(path), FileIdentity::of(path), {}}};
        journal.prepare(entries);
        QByteArray table = readFile(path);
        table[table.size() - 1] = table[table.size() - 1] == 'x' ? 'y' : 'x';
        writeFile(entries[0].temp, table);
        entries[0].after = FileIdentity::of(entries[0].temp);
        journal.commit(entries);
        journalBytes = readFile(journalPath);
        EXPECT_TRUE(journal.complete().isEmpty());
    }
    // As a list whose removal failed leaves it; then another program edits the new table.
    writeFile(journalPath, journalBytes);
    QByteArray edited = readFile(path);
    edited[edited.size() - 2] = edited[edited.size() - 2] == 'x' ? 'y' : 'x';
    writeFile(path, edited);
    SwapJournal::recover(folder);
    EXPECT_FALSE(SwapJournal::pending(folder));
    EXPECT_EQ(readFile(path), edited);
}

// Links that another user of the folder plants under the names of the files a commit creates (the
// new tables, the swap list) are never written through: the commit refuses, and the file the link
// points at keeps its bytes.
TEST(ParadoxWriter, PlantedLinksAreNeverWrittenThrough)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "links that any user of a folder may plant are POSIX";
#else
    QTemporaryDir dir;
    const QString folder = copySample(dir, "pcl");
    const QString path = QFileInfo(folder + "/PCL.DB").absoluteFilePath();
    const QString victim = dir.filePath("root-only");
    writeFile(victim, "a file of another user");
    const ParadoxTable table = ParadoxTable::load(path);
    {
        SCOPED_TRACE("a new table's temporary file");
        const QString temp = SwapJournal::tempNameFor(path);
        ASSERT_TRUE(QFile::link(victim, temp));
        EXPECT_THROW(table.save(temp, QString(), true), StoreError);
        QFile::remove(temp);
    }
    {
        SCOPED_TRACE("the swap list");
        const QString journalPath = folder + "/" + SwapJournal::FileName;
        ASSERT_TRUE(QFile::link(victim, journalPath));
        SwapJournal journal(folder);
        EXPECT_THROW(journal.prepare({{path, SwapJournal::tempNameFor(path), FileIdentity::of(path), {}}}), StoreError);
        QFile::remove(journalPath);
    }
    EXPECT_EQ(readFile(victim), QByteArray("a file of another user"));
#endif
}

// A journal torn while it was written counts as never written; one that is not ours is refused.
TEST(ParadoxWriter, DamagedJournal)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "pcl");
    const QString path = QFileInfo(folder + "/PCL.DB").absoluteFilePath();
    const QString temp = SwapJournal::tempNameFor(path);
    {
        SwapJournal stopped(folder);
        SwapJournal::Entry entry{path, temp, FileIdentity::of(path), {}};
        stopped.prepare({entry});
        ParadoxTable::load(path).save(temp, QString());
        entry.after = FileIdentity::of(temp);
        stopped.commit({entry});
    }
    QFile journal(QDir(folder).filePath(SwapJournal::FileName));
    ASSERT_TRUE(journal.open(QIODevice::ReadWrite));
    const QByteArray whole = journal.readAll();
    // Cut inside the commit record: the commit never happened, the temporary file goes.
    journal.resize(whole.size() - 5);
    journal.close();
    openTableStore()->fields(path);
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_FALSE(SwapJournal::pending(folder));

    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write("PCL.DB\nPCL.DB.new\n");
    journal.close();
    {
        const StoreError error = storeErrorOf([&] { openTableStore()->fields(path); }, "a foreign journal was taken");
        EXPECT_EQ(error.message(), QDir::toNativeSeparators(journal.fileName()) +
                                       " is not a swap list of this program; move it out of the folder");
    }
}

// A cursor reads on after a write outside a transaction has committed and reloaded the table.
TEST(ParadoxStoreCursor, OutlivesACommitOutsideATransaction)
{
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    const QString folder = paradoxDemo(dir, 300, clock) + u'/';
    auto store = openTableStore();
    Query query(*store, settingsOf("ru_RU"));
    query.addLines(Statements::restorableArchiveRows(folder, clock, settingsOf("ru_RU")));
    query.open();
    const qint64 count = query.recordCount();
    ASSERT_GT(count, 2);
    const QString first = query.asText("FName");
    Table table(*store);
    table.setTableName(folder + ScheduleFile);
    table.open();
    table.insert();
    table.setText("FName", first);
    table.post();
    qint64 read = 1;
    for (query.next(); !query.eof(); query.next()) {
        EXPECT_FALSE(query.asText("FName").isEmpty());
        ++read;
    }
    EXPECT_EQ(read, count);
}

// Schedule and archive keyed on a plain integer. Archive rows whose key the schedule has already
// stop the run with a key violation that names the table and the key, and all four files stay as
// they were; with keys of their own the rows come over and the schedule stays in key order.
TEST(ParadoxRun, KeyedTables)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    using Field = ParadoxTable::Field;
    const std::vector<Field> fields = {
        {"FKey", 'I', 0, 0, 0},       {"FDayOfWeek", 'I', 0, 0, 0}, {"FNumber", 'I', 0, 0, 0}, {"FOrder", 'I', 0, 0, 0},
        {"FYearOrder", 'I', 0, 0, 0}, {"FName", 'A', 64, 0, 0},     {"FDate", 'D', 0, 0, 0},   {"FTime", 'T', 0, 0, 0},
        {"FDuration", 'I', 0, 0, 0},  {"FClient", 'A', 40, 0, 0},
    };
    for (const bool clash : {true, false}) {
        SCOPED_TRACE(clash ? "keys clash" : "keys of their own");
        QTemporaryDir dir;
        const QString folder = dir.path() + u'/';
        const auto fill = [&](const QString& file, const std::vector<int>& keys, QDate date) {
            ParadoxTable::create(folder + file, fields, 1251, 4, 1);
            auto store = openTableStore();
            const Fields& info = store->fields(folder + file);
            store->begin();
            int number = 0;
            for (const int key : keys) {
                store->insert(folder + file,
                              {{*findField(info, "FKey"), qint64{key}},
                               {*findField(info, "FNumber"), qint64{++number}},
                               {*findField(info, "FName"), QStringLiteral("Ролик %1").arg(key)},
                               {*findField(info, "FDate"), encodeDate(date)},
                               {*findField(info, "FTime"), encodeDateTime(QDate(1899, 12, 30), 36000000)}});
            }
            store->commit();
        };
        fill(ScheduleFile, {5, 1, 3}, QDate(2026, 12, 13));
        fill(ArchiveFile, {clash ? 3 : 4, 2}, QDate(2026, 12, 14));
        QStringList names = QDir(folder).entryList(QDir::Files);
        names.removeAll(FolderLock::FileName);
        ASSERT_EQ(names.size(), 4) << names.join(u' ').toStdString();
        std::vector<QByteArray> before;
        for (const QString& name : names)
            before.push_back(readFile(folder + name));

        RecordingObserver observer;
        Restoration restoration(clock, settingsOf("ru_RU"), observer);
        if (clash) {
            {
                const StoreError error = storeErrorOf([&] { restoration.run(folder); }, "a duplicate key was written");
                const QString text = error.message();
                EXPECT_TRUE(text.startsWith(QDir::toNativeSeparators(folder + ScheduleFile))) << text.toStdString();
                EXPECT_TRUE(text.contains("key violation")) << text.toStdString();
                EXPECT_EQ(error.kind(), StoreError::Kind::KeyViolation);
                EXPECT_EQ(error.kind(), StoreError::Kind::KeyViolation);
                EXPECT_TRUE(text.contains("FKey = 3")) << text.toStdString();
            }
            for (std::size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(readFile(folder + names[static_cast<int>(i)]), before[i])
                    << names[static_cast<int>(i)].toStdString();
        } else {
            ASSERT_EQ(restoration.run(folder), Restoration::Outcome::Completed);
            EXPECT_EQ(restoration.summary().restored, 2);
            QStringList keys;
            for (const QString& line : dumpOf(folder + ScheduleFile).split("\r\n", Qt::SkipEmptyParts).mid(2))
                keys << line.section(u',', 0, 0);
            EXPECT_EQ(keys, QStringList({"1", "2", "3", "4", "5"}));
            EXPECT_EQ(dumpOf(folder + ArchiveFile).split("\r\n", Qt::SkipEmptyParts).size(), 2);
        }
    }
}

class ParadoxRunShapes : public ::testing::TestWithParam<std::pair<Restoration::Limits, bool>>
{
};

// The same demo as SQLite and as Paradox tables gives the same tables after a run, with the rows
// and changes in memory or spread over temporary files, few changes or many.
TEST_P(ParadoxRunShapes, SameResultAsTheSqliteTables)
{
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    DemoOptions options;
    options.archiveRows = 3000;
    options.scheduleRows = 3000;
    if (GetParam().second) {
        options.duplicatePercent = 15;
        options.misnumberedPercent = 40;
        options.scattered = true;
    }
    writeDemo(dir.filePath("sqlite"), options, clock.now().date());
    options.paradox = true;
    writeDemo(dir.filePath("paradox"), options, clock.now().date());
    RecordingObserver observer;
    RunSummary summaries[2];
    QStringList tables[2];
    int i = 0;
    for (const char* format : {"sqlite", "paradox"}) {
        Restoration restoration(clock, settingsOf("ru_RU"), observer, GetParam().first);
        ASSERT_EQ(restoration.run(dir.filePath(format)), Restoration::Outcome::Completed);
        summaries[i] = restoration.summary();
        auto store = openTableStore();
        for (const QString& file : {ScheduleFile, ArchiveFile}) {
            const QString path = dir.filePath(format) + u'/' + file;
            auto cursor = store->select(Selection{path,
                                                  {},
                                                  std::nullopt,
                                                  {"FDate", "FTime", "FNumber"},
                                                  {"FId", "FDayOfWeek", "FNumber", "FOrder", "FYearOrder", "FName",
                                                   "FDate", "FTime", "FDuration", "FClient"}});
            while (cursor->next()) {
                QStringList values;
                for (int f = 0; f < 10; ++f) {
                    // Paradox has no empty text: the empty name is blank there. Its demo keeps names in
                    // an A64 field, so the archive rows a run leaves alone hold them cut already.
                    Value value = cursor->value(f);
                    if (const auto* text = std::get_if<QString>(&value))
                        value = text->isEmpty() ? Value() : Value(leftChars(*text, 64));
                    values << describe(value);
                }
                tables[i] << values.join(u'|');
            }
        }
        ++i;
    }
    for (const QString& file : {ScheduleFile, ArchiveFile}) {
        const QByteArray header = readFile(dir.filePath("paradox") + u'/' + file).left(0x40);
        EXPECT_EQ(header.mid(0x3A, 2), header.mid(0x0C, 2)) << file.toStdString();
    }
    EXPECT_EQ(summaries[0].duplicatesRemoved, summaries[1].duplicatesRemoved);
    EXPECT_EQ(summaries[0].renumbered, summaries[1].renumbered);
    EXPECT_EQ(summaries[1].restored, 750);
    ASSERT_EQ(tables[0].size(), tables[1].size());
    for (int row = 0; row < tables[0].size(); ++row)
        ASSERT_EQ(tables[0][row], tables[1][row]) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(Run, ParadoxRunShapes,
                         ::testing::Values(std::pair{Restoration::Limits{}, false},
                                           std::pair{Restoration::Limits{40, 100, 40}, false},
                                           std::pair{Restoration::Limits{40, 100, 4000}, true}));

// A failure at any store step of a run on Paradox tables leaves both files as they were.
TEST(ParadoxRun, FailureAtAnyStepChangesNothing)
{
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    const QString folder = paradoxDemo(dir, 120, clock);
    const QByteArray schedule = readFile(folder + "/AdvBlock.db");
    const QByteArray archive = readFile(folder + "/AdvStore.db");
    RecordingObserver observer;
    std::size_t steps = 0;
    {
        Restoration counting(clock, settingsOf("ru_RU"), observer);
        const StepHookScope stepHook([&](const char*) { ++steps; });
        ASSERT_EQ(counting.run(folder, true), Restoration::Outcome::Completed);
    }
    ASSERT_GT(steps, 20u);
    for (std::size_t failAt = 0; failAt < steps; ++failAt) {
        std::size_t seen = 0;
        Restoration failing(clock, settingsOf("ru_RU"), observer);
        const StepHookScope stepHook([&](const char*) {
            if (seen++ == failAt)
                throw StoreError(QStringLiteral("injected"));
        });
        EXPECT_THROW(failing.run(folder), StoreError) << failAt;
        EXPECT_EQ(readFile(folder + "/AdvBlock.db"), schedule) << failAt;
        EXPECT_EQ(readFile(folder + "/AdvStore.db"), archive) << failAt;
    }
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.removeAll(FolderLock::FileName);
    EXPECT_EQ(files, QStringList({"AdvBlock.db", "AdvStore.db"}));
}

} // namespace
