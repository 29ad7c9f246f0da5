// Secondary indexes: read as tables, rebuilt from their table, kept in step by a change.
#include "ParadoxSupport.h"
#include "TestSupport.h"
#include "store/StoreError.h"
#include "store/paradox/BlockReader.h"
#include "store/paradox/SecondaryIndex.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace advrestore;
using advrestore::paradox::BlockReader;
using advrestore::paradox::SecondaryIndexBuilder;
using advrestore::paradox::TableDescription;
using namespace advrestore::test;
using namespace advrestore::test::paradox;

namespace {

// The engine's own composite index of the sample, rebuilt from the table's blocks as they lie:
// the same records, in the same order and blocks, and the same tree above them.
TEST(ParadoxIndex, RebuiltFromItsTableIsTheEngines)
{
    QTemporaryDir dir;
    const QString folder = copySample(dir, "zakazky") + u'/';
    const QByteArray table = readFile(folder + "zakazky.db");
    QFile file(folder + "zakazky.db");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const BlockReader reader(file, file.fileName());
    SecondaryIndexBuilder index(reader.description(), folder + "zakazky.XG0");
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
    if (qEnvironmentVariableIsSet("KEEP_INDEX")) QFile::copy(dir.filePath("out.YG0"), "/tmp/ours.YG0");
}

} // namespace
