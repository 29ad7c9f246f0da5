// The Paradox reader: every sample table read as its expected dump, values as the store reads
// them, headers of every version, and what it refuses.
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
using namespace advrestore::test::paradox;

namespace {

// Every sample table, of each version the samples hold, dumps as its expected CSV.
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

// A version 3 header has no code page: a table of the DOS Cyrillic driver (cyrr, 0xC0) reads its
// text in code page 866, as that driver keeps it; one of sort order 0x8F in 1251, the Cyrillic
// order ancyrr (which shares the byte with the DOS driver polish), so that its keys are ordered.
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
    QByteArray record(before.description().recordSize(), '\0');
    std::memcpy(record.data() + before.paradoxFields()[static_cast<std::size_t>(field)].offset, privet.constData(), 6);
    EXPECT_EQ(before.codePage(), 437);
    QByteArray bytes = readFile(path);
    bytes[0x29] = static_cast<char>(0xC0);
    writeFile(path, bytes);
    const ParadoxTable cyrr = ParadoxTable::load(path);
    EXPECT_EQ(cyrr.codePage(), 866);
    EXPECT_EQ(cyrr.codec().value(record.constData(), field, 0), Value(QStringLiteral("Привет")));
    bytes[0x29] = static_cast<char>(0x8F);
    writeFile(path, bytes);
    const ParadoxTable ancyrr = ParadoxTable::load(path);
    EXPECT_EQ(ancyrr.codePage(), 1251);
    EXPECT_TRUE(ancyrr.knownSortOrder());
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

} // namespace
