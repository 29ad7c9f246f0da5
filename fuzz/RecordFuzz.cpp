// libFuzzer target for the record of a run: any bytes, given the checksum a change log ends in,
// read as a change log must give entries or a StoreError, never a crash, a hang, an abort or a
// read outside the file; every entry's changes go into the report's CSV, as `history --report`
// writes them.
#include "restore/ChangeLog.h"
#include "restore/RunChanges.h"
#include "store/Hash.h"
#include "store/StoreError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

// A log of every kind of entry, as a run that can be undone writes it, without its checksum.
QByteArray sampleLog()
{
    using namespace advrestore;
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    ChangeLogWriter log(device, RunTables::RowIdsAfterCommit::Kept);
    log.archiveFields({1, 2, 3, 4});
    log.restored(7, {{0, qint64{7}}, {1, 46000.0}, {2, 0.5}, {3, QStringLiteral("Реклама")}, {4, qint64{1}}});
    AdAssignment record;
    record.FDate = 46000;
    record.FTime = 0.5;
    record.FName = QStringLiteral("Реклама");
    record.FNumber = 2;
    log.dropped(3, record, 5);
    log.droppedRow(3, {{0, qint64{3}}, {5, QByteArray("\x01\x02", 2)}, {6, Value()}});
    AssignmentValues before;
    before[Name] = QStringLiteral("Реклама ");
    log.left(4, record, std::nullopt, true, fieldBit(Name), packValues(before), 0x1234);
    log.leftAsAppended(8, record, 0x5678);
    log.appended(8);
    log.counts(10, 9);
    log.finish();
    return bytes.chopped(static_cast<qsizetype>(std::tuple_size_v<Hash128::Digest>));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // With ADVRESTORE_FUZZ_SEEDS set, a log of every kind of entry joins the corpus there.
    const QString seeds = qEnvironmentVariable("ADVRESTORE_FUZZ_SEEDS");
    if (!seeds.isEmpty()) {
        QFile seed(QDir(seeds).filePath(QStringLiteral("every-entry.log")));
        if (seed.open(QIODevice::WriteOnly))
            seed.write(sampleLog());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("run.changes"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
        const advrestore::Hash128::Digest checksum = advrestore::hash128(data, size);
        file.write(checksum.data(), static_cast<qint64>(checksum.size()));
    }
    try {
        QByteArray csvBytes;
        QBuffer out(&csvBytes);
        out.open(QIODevice::WriteOnly);
        advrestore::ChangeCsv csv(out, u';');
        advrestore::ChangeLogReader log(path);
        while (log.next()) {
            for (const advrestore::RunChange& change : log.changes())
                csv.add(change);
            log.leftHash();
        }
        csv.flush();
    } catch (const advrestore::StoreError&) {
    }
    return 0;
}
