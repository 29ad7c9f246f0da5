// Memos and other blobs through a run and its undo: carried whole into the schedule's blob file.
#include "FixedClock.h"
#include "ParadoxSupport.h"
#include "TestSupport.h"
#include "restore/Restoration.h"
#include "restore/RunUndo.h"
#include "store/StoreError.h"
#include "store/paradox/CodePage.h"
#include "store/paradox/ParadoxStore.h"
#include "store/paradox/ParadoxTable.h"
#include "text/DateTimeValue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>

using namespace advrestore;
using namespace advrestore::test;
using namespace advrestore::test::paradox;

namespace {

constexpr int NoteSize = 30; // a 20-byte leader and the pointer

// A schedule and an archive with a memo field FNote, keyed on their first field FId (of type
// `idType`) or not, in `folder`: the schedule's rows of the coming days, one with a note longer
// than the leader; the archive's past rows and its rows of the coming days, with `notes`.
void writeMemoTables(const QString& folder, char idType, bool keyed, QDate today, const QStringList& notes)
{
    using Field = ParadoxTable::Field;
    const std::vector<Field> fields = {
        {"FId", idType, 0, 0, 0},       {"FDayOfWeek", 'I', 0, 0, 0}, {"FNumber", 'I', 0, 0, 0},
        {"FOrder", 'I', 0, 0, 0},       {"FYearOrder", 'I', 0, 0, 0}, {"FName", 'A', 64, 0, 0},
        {"FDate", 'D', 0, 0, 0},        {"FTime", 'T', 0, 0, 0},      {"FDuration", 'I', 0, 0, 0},
        {"FNote", 'M', NoteSize, 0, 0},
    };
    QDir().mkpath(folder);
    const CodePage text(1251);
    const auto note = [&](const QString& s) -> Value {
        return s.isEmpty() ? Value() : Value(QByteArray(NoteSize, '\0') + *text.encode(s));
    };
    ParadoxStore store;
    for (const char* table : {"AdvBlock.db", "AdvStore.db"}) {
        ParadoxTable::create(folder + table, fields, 1251, 4, keyed ? 1 : 0);
        store.fields(folder + table);
    }
    store.begin();
    qint64 id = 1;
    const auto row = [&](const char* table, int day, int slot, int number, const QString& name, const QString& n) {
        RowValues values = {{1, qint64{today.addDays(day).dayOfWeek()}},
                            {2, qint64{number}},
                            {3, qint64{1}},
                            {4, qint64{id}},
                            {5, name},
                            {6, encodeDate(today.addDays(day))},
                            {7, (8.0 + slot) / 24},
                            {8, qint64{30}},
                            {9, note(n)}};
        if (idType != '+')
            values.push_back({0, qint64{id}});
        ++id;
        store.insert(folder + table, values);
    };
    for (int day = 0; day < 3; ++day)
        for (int slot = 0; slot < 3; ++slot)
            row("AdvBlock.db", day, slot, 1, QStringLiteral("Ролик %1-%2").arg(day).arg(slot),
                day == 0 && slot == 0 ? QStringLiteral("Договор продлён до конца года, счёт выставлен") : QString());
    id = 1000;
    row("AdvStore.db", -2, 0, 1, "Прошлый", "Старая заметка, которая длиннее двадцати байт");
    for (int i = 0; i < notes.size(); ++i)
        row("AdvStore.db", 1 + i % 3, 3 + i, 1, QStringLiteral("Из архива %1").arg(i), notes[i]);
    store.commit();
}

// A blob file's blocks after its header, as (type, blocks) each: 2 a blob of its own, 3 a block
// of small ones (with how many of its entries are live as a third number), 4 a free run.
std::vector<std::array<int, 3>> blocksOf(const QByteArray& blobs)
{
    std::vector<std::array<int, 3>> blocks;
    for (qsizetype at = 4096; at + 3 <= blobs.size();) {
        const int type = blobs[at];
        const int count = static_cast<quint8>(blobs[at + 1]) | static_cast<quint8>(blobs[at + 2]) << 8;
        int live = 0;
        for (int entry = 0; type == 3 && entry < 64; ++entry)
            live += blobs[at + 12 + 5 * entry + 4] != 0;
        blocks.push_back({type, count, live});
        if (count == 0)
            break;
        at += qsizetype{count} * 4096;
    }
    return blocks;
}

using Blocks = std::vector<std::array<int, 3>>;

} // namespace

// The archive's rows come back with their notes whole, whatever their length: in the record's
// leader, or copied into the schedule's blob file in blocks of their own after what it held. The
// rows a run removes free their blobs as the engine does (a blob's own blocks become a free run,
// a small blob's entry is cleared and a block whose entries are all cleared is free); undo gives
// both tables back as they were with their notes, keyed or not, streamed or held in memory, the
// notes of the rows it puts back added anew where they had been freed.
TEST(ParadoxBlob, NotesTravelWithTheirRowsAndComeBackWithUndo)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    const QString longNote = QString("Подробные условия размещения рекламы. ").repeated(200); // 7,400 bytes
    const QStringList notes = {QString(), QStringLiteral("Коротко"), QString("Средняя заметка. ").repeated(20),
                               QString("Ещё одна заметка. ").repeated(25), longNote};
    struct Case
    {
        const char* name;
        char idType;
        bool keyed;
    } cases[] = {
        {"unkeyed, streamed", '+', false},
        {"keyed on an autoincrement, streamed", '+', true},
        {"keyed on a number, in memory", 'I', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath("db") + u'/';
        writeMemoTables(folder, c.idType, c.keyed, clock.now().date(), notes);
        const QByteArray scheduleBlobs = readFile(folder + "AdvBlock.MB");
        const QByteArray archiveBlobs = readFile(folder + "AdvStore.MB");
        const QString archiveBefore = dumpOf(folder + "AdvStore.db");
        const QString scheduleBefore = dumpOf(folder + "AdvBlock.db");
        ASSERT_FALSE(scheduleBlobs.isEmpty());

        RecordingObserver observer;
        Restoration run(clock, settingsOf("ru_RU"), observer);
        ASSERT_EQ(run.run(folder), Restoration::Outcome::Completed);
        EXPECT_EQ(run.summary().restored, notes.size());
        const QString schedule = dumpOf(folder + "AdvBlock.db");
        for (const QString& note : notes) {
            if (!note.isEmpty()) {
                EXPECT_TRUE(schedule.contains(note)) << note.left(30).toStdString();
            }
        }
        EXPECT_TRUE(schedule.contains("Договор продлён до конца года, счёт выставлен"));
        // The notes past the leader after the blocks the schedule's blob file had, whose header
        // counts one change more: the two small ones (340 and 475 bytes) sharing a block, the long
        // one in two blocks of its own.
        const QByteArray blobs = readFile(folder + "AdvBlock.MB");
        EXPECT_EQ(blobs.size(), scheduleBlobs.size() + 3 * 4096);
        EXPECT_EQ(blobs.mid(8, scheduleBlobs.size() - 8), scheduleBlobs.mid(8));
        // The archive kept the past row's note; the moved rows' notes are freed.
        EXPECT_EQ(blocksOf(archiveBlobs), (Blocks{{3, 1, 3}, {2, 2, 0}}));
        EXPECT_EQ(blocksOf(readFile(folder + "AdvStore.MB")), (Blocks{{3, 1, 1}, {4, 2, 0}}));
        EXPECT_TRUE(dumpOf(folder + "AdvStore.db").contains("Старая заметка, которая длиннее двадцати байт"));

        const std::optional<UndoSummary> undone = undoLastRun(folder);
        ASSERT_TRUE(undone.has_value());
        EXPECT_EQ(dumpOf(folder + "AdvStore.db"), archiveBefore);
        EXPECT_EQ(blocksOf(readFile(folder + "AdvStore.MB")), (Blocks{{3, 1, 1}, {4, 2, 0}, {3, 1, 2}, {2, 2, 0}}));
        EXPECT_EQ(dumpOf(folder + "AdvBlock.db"), scheduleBefore);
        // The restored rows taken back free what the run added to the schedule's blob file: one
        // free run of three blocks.
        EXPECT_EQ(blocksOf(readFile(folder + "AdvBlock.MB")).back(), (std::array<int, 3>{4, 3, 0}));
    }
}

// A note that cannot be read (the archive's blob file is gone) stops the run before any change,
// naming the row and the field: it is never carried as a pointer into another table's file.
TEST(ParadoxBlob, ANoteThatCannotBeReadStopsTheRun)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    QTemporaryDir dir;
    const QString folder = dir.filePath("db") + u'/';
    writeMemoTables(folder, '+', false, clock.now().date(),
                    {QString("Заметка длиннее ведущей части поля. ").repeated(3)});
    ASSERT_TRUE(QFile::remove(folder + "AdvStore.MB"));
    const QByteArray schedule = readFile(folder + "AdvBlock.db");
    const QByteArray blobs = readFile(folder + "AdvBlock.MB");
    RecordingObserver observer;
    Restoration run(clock, settingsOf("ru_RU"), observer);
    try {
        run.run(folder);
        ADD_FAILURE() << "the run completed";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreError::Kind::Unsupported);
        EXPECT_TRUE(error.message().contains("the contents of blob field FNote cannot be read"))
            << error.message().toStdString();
    }
    EXPECT_EQ(readFile(folder + "AdvBlock.db"), schedule);
    EXPECT_EQ(readFile(folder + "AdvBlock.MB"), blobs);
}
