// libFuzzer target for the Paradox reader and writer: any bytes, read as a table file (and, after
// a marker, as its primary index), and as its validity file, must give values or a StoreError,
// never a crash, a hang or a read outside the file; a table that reads must survive a change, a save and a second
// reading. The same bytes as the schedule of a whole run, beside a small archive of the demo's, go through the run's
// own block reader and writer and its commit: a run that completes leaves a schedule that reads back whole.
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "store/StoreError.h"
#include "store/paradox/ParadoxTable.h"
#include "store/paradox/ValidityChecks.h"
#include "text/RegionalSettings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const QByteArray IndexMarker = QByteArrayLiteral("--PRIMARY-INDEX--");

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A number the input chooses, NaN, infinities and the extremes included.
double numberFrom(const QByteArray& input, qsizetype at)
{
    double value = 0;
    if (input.size() >= 8)
        std::memcpy(&value, input.constData() + (at % (input.size() - 7)), sizeof value);
    return value;
}

template <typename Step> void attempt(Step step)
{
    try {
        step();
    } catch (const advrestore::StoreError&) {
    }
}

class QuietObserver : public advrestore::RunObserver
{
public:
    void ShowProgress(const QString&, double) override {}
    void refreshClock() override {}
};

const QDate Today(2026, 12, 12);

// Ten in the morning of a fixed day, so that the same input always runs the same way.
class PinnedClock : public advrestore::Clock
{
public:
    QDateTime now() const override { return QDateTime(Today, QTime(10, 0)); }
};

// A demo's folder, made once: its archive goes beside every input; its schedule seeds the corpus.
QString demoFolder()
{
    static QTemporaryDir dir;
    static const QString folder = [] {
        const QString path = dir.filePath(QStringLiteral("demo"));
        advrestore::DemoOptions options;
        options.archiveRows = 40;
        options.scheduleRows = 40;
        options.paradox = true;
        advrestore::writeDemo(path, options, Today);
        return path;
    }();
    return folder;
}

// The input as the schedule of a run over the demo's archive.
void runOver(const QByteArray& schedule)
{
    static QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("run"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/AdvBlock.db"), schedule);
    QFile::copy(demoFolder() + QStringLiteral("/AdvStore.db"), folder + QStringLiteral("/AdvStore.db"));
    QuietObserver observer;
    const PinnedClock clock;
    advrestore::Restoration restoration(clock, advrestore::RegionalSettings::fromLocale(QLocale(QLocale::Russian)),
                                        observer);
    bool completed = false;
    attempt([&] { completed = restoration.run(folder) == advrestore::Restoration::Outcome::Completed; });
    if (completed) {
        // What the run wrote, it reads back whole.
        try {
            advrestore::ParadoxTable::load(folder + QStringLiteral("/AdvBlock.db"));
        } catch (const advrestore::StoreError&) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // With ADVRESTORE_FUZZ_SEEDS set, the demo's schedule joins the corpus there.
    const QString seeds = qEnvironmentVariable("ADVRESTORE_FUZZ_SEEDS");
    if (!seeds.isEmpty())
        QFile::copy(demoFolder() + QStringLiteral("/AdvBlock.db"), seeds + QStringLiteral("/demo-schedule.db"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using advrestore::ParadoxTable;
    using advrestore::Value;
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("FUZZ.DB"));
    static const QString index = dir.filePath(QStringLiteral("FUZZ.PX"));
    static const QString savedPath = dir.filePath(QStringLiteral("SAVED.DB"));
    static const QString savedIndex = dir.filePath(QStringLiteral("SAVED.PX"));
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = input.indexOf(IndexMarker);
    // The table is read from memory; its primary index, read by name when the table is saved, lies
    // beside the name the table is given.
    QByteArray bytes = split < 0 ? input : input.left(split);
    if (split < 0)
        QFile::remove(index);
    else
        writeFile(index, input.mid(split + IndexMarker.size()));

    try {
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        ParadoxTable table = ParadoxTable::load(device, path);
        const int fields = static_cast<int>(table.paradoxFields().size());
        for (qint64 row = 0; row < table.rowSlots(); ++row) {
            for (int field = 0; field < fields; ++field) {
                attempt([&] { table.value(row, field); });
                attempt([&] { table.dumpText(row, field); });
            }
        }
        // The same bytes as the table's validity file (tied to it, so that the parse goes deeper),
        // and every row judged by what they hold.
        attempt([&] {
            QByteArray validity = input;
            if (validity.size() >= 2) {
                validity[0] = table.description().header()[0x2E];
                validity[1] = static_cast<char>(table.version());
            }
            const auto checks = advrestore::paradox::ValidityChecks::parse(validity, table.description(), path);
            for (qint64 row = 0; row < table.rowSlots(); ++row) {
                if (table.deleted(row))
                    continue;
                checks.broken(table.codec(), table.recordData(row));
                QByteArray record(table.recordData(row), table.description().recordSize());
                checks.fillDefaults(table.codec(), record.data());
            }
        });
        // The writer: values moved between rows, numbers of the input's choosing, a row deleted, a
        // row added, and the table written anew.
        const qint64 last = table.rowSlots() - 1;
        for (int field = 0; field < fields && last >= 0; ++field) {
            attempt([&] { table.setValue(0, field, table.value(last, field)); });
            attempt([&] { table.setValue(last, field, Value(numberFrom(input, field * 8))); });
            attempt([&] {
                table.setValue(last, field, Value(static_cast<qint64>(numberFrom(input, field * 8 + 3) != 0)));
            });
        }
        if (last > 0)
            table.removeRow(0);
        attempt([&] {
            const qint64 added = table.appendRow();
            for (int field = 0; field < fields; ++field)
                attempt([&] { table.setValue(added, field, Value(QStringLiteral("x"))); });
        });
        bool saved = false;
        attempt([&] {
            table.save(savedPath, savedIndex);
            saved = true;
        });
        if (saved) {
            // What the writer wrote, the reader reads back whole.
            const ParadoxTable again = ParadoxTable::load(savedPath);
            if (again.liveRows() != table.liveRows())
                __builtin_trap();
        }
    } catch (const advrestore::StoreError&) {
    }
    if (split < 0)
        runOver(input);
    return 0;
}
