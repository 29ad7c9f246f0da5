#include "DemoWriter.h"

#include "platform/Platform.h"
#include "store/BusyWait.h"
#include "store/FolderLock.h"
#include "store/sqlite/SqliteStore.h"
#include "store/StoreError.h"
#include "store/paradox/ParadoxTable.h"
#include "store/paradox/SwapJournal.h"
#include "text/DateTimeValue.h"
#include "DatabaseFolder.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <random>
#include <vector>

namespace advrestore {

namespace {

// Days of the demo around today: the schedule and the archive both span them.
constexpr int DaysBefore = 400;
constexpr int DaysAfter = 100;
// Slots every five minutes from 06:00 to 23:55.
constexpr int FirstSlotMinutes = 6 * 60;
constexpr int SlotMinutes = 5;
constexpr int SlotCount = 216;
// Each advertisement comes in several spots.
constexpr int Variants = 12;

const std::array<const char*, 24> Names = {
    "Coca-Cola Summer",
    "Pepsi Max",
    "Samsung Galaxy",
    "IKEA Kitchen Days",
    "Toyota Camry",
    "Nescafe Gold",
    "Lipton Ice Tea",
    "Nivea Men",
    "Молоко «Весёлый молочник»",
    "Пиво Балтика 7",
    "Сбербанк: вклад «Пополняй»",
    "МТС — безлимит",
    "Магнит: скидки недели",
    "Аэрофлот",
    "Лукойл Genesis",
    "Шоколад Алёнка",
    "Ёлки-палки: новогоднее меню",
    "Чай «Принцесса Нури»",
    "Сеть магазинов бытовой техники и электроники «Эльдорадо» — новогодняя распродажа до 31 декабря",
    "Сеть магазинов бытовой техники и электроники «Эльдорадо» — новогодняя распродажа до 15 января",
    "Federal campaign of the regional dealers association: spring offers for the whole family",
    "Радио «Квартал» — анонс",
    "Жилой комплекс «Северная звезда»: квартиры от застройщика",
    "Aviasales",
};

struct DemoTable
{
    QString path;
    QString name;
};

class DemoGenerator
{
public:
    DemoGenerator(const DemoOptions& options, QDate today)
        : m_random(options.seed), m_duplicatePercent(options.duplicatePercent),
          m_misnumberedPercent(options.misnumberedPercent), m_today(today)
    {
        for (const char* name : Names) {
            for (int variant = 1; variant <= Variants; ++variant) {
                // The spot number goes last, so long names differ only beyond the 64 characters kept.
                m_names.push_back(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(name)).arg(variant).toUtf8());
            }
        }
    }

    // Rows for a number of dates: each date's rows spread over the slots, numbered per slot
    // with now and then a number off, a repeat of an earlier name, or a blank value.
    void write(const sqlite::Connection& db, const DemoTable& table, qint64 rows, int firstDay, int lastDay)
    {
        sqlite::Statement insert =
            db.prepare("INSERT INTO " + quoteIdentifier(table.name) +
                           " (FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, FTime, FDuration, FClient)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       table.path);
        const int days = lastDay - firstDay + 1;
        qint64 written = 0;
        for (int day = 0; day < days && written < rows; ++day) {
            const qint64 rowsToday = (rows - written) / (days - day);
            const QDate date = m_today.addDays(firstDay + day);
            std::array<int, SlotCount> numbers{};
            std::array<int, SlotCount> firstName{};
            for (qint64 i = 0; i < rowsToday; ++i) {
                const int slot = pick(SlotCount);
                int number = ++numbers[static_cast<std::size_t>(slot)];
                // The default mix keeps its own draws, so that its tables stay as they were.
                if (m_misnumberedPercent < 0 ? pick(20) == 0 : pick(100) < m_misnumberedPercent)
                    number += pick(3) - 1; // a gap or a repeat
                int name = pick(static_cast<int>(Names.size()) * Variants);
                if (number == 1)
                    firstName[static_cast<std::size_t>(slot)] = name;
                else if (m_duplicatePercent < 0 ? pick(100) == 0 : pick(100) < m_duplicatePercent)
                    name = firstName[static_cast<std::size_t>(slot)]; // the same spot twice in a slot
                const bool blank = pick(1000) == 0;
                const int minutes = FirstSlotMinutes + slot * SlotMinutes;
                insert.bind(1, date.dayOfWeek() % 7 + 1);
                insert.bind(2, number);
                if (blank)
                    insert.bind(3, nullptr);
                else
                    insert.bind(3, pick(50) + 1);
                insert.bind(4, static_cast<int>(++m_yearOrder % 100000));
                if (blank && pick(2) == 0)
                    insert.bind(5, nullptr);
                else
                    insert.bindText(5, m_names[static_cast<std::size_t>(name)]);
                insert.bind(6, encodeDate(date));
                if (blank && pick(2) == 0)
                    insert.bind(7, nullptr);
                else
                    insert.bind(7, static_cast<double>(minutes) / (24 * 60));
                insert.bind(8, 10 + 5 * pick(12));
                insert.bindText(9, pick(2) ? "ООО «Медиа-Сервис»" : "Agency Direct");
                insert.run();
                insert.reset();
                ++written;
            }
        }
    }

private:
    int pick(int bound) { return static_cast<int>(m_random() % static_cast<quint64>(bound)); }

    std::mt19937_64 m_random;
    int m_duplicatePercent;
    int m_misnumberedPercent;
    std::vector<QByteArray> m_names;
    QDate m_today;
    qint64 m_yearOrder = 0;
};

} // namespace

void writeSqliteDemo(const QString& folder, const DemoOptions& options, QDate today);
void writeParadoxDemo(const QString& folder, const DemoOptions& options, QDate today);

namespace {

// A table that --force would replace: refused while another program reads or writes it, so that
// no program is left working on a file that is gone.
void requireUnused(const QString& path)
{
    if (!QFile::exists(path))
        return;
    if (platform::heldOpen(path))
        throw inUseError(path);
    if (detectTableFormat(path) != TableFormat::Sqlite)
        return;
    // A reader's or a writer's lock blocks an exclusive one; SQLite waits a moment for it.
    const sqlite::Connection probe(path);
    probe.setBusyTimeout(static_cast<int>(busyWait().count()));
    const int rc = probe.tryExec("BEGIN EXCLUSIVE");
    probe.tryExec("ROLLBACK");
    if (rc != 0)
        throw inUseError(path);
}

} // namespace

void writeDemo(const QString& folder, const DemoOptions& options, QDate today)
{
    if (!QDir().mkpath(folder))
        throw StoreError(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    // Replacing the tables is writing them: not while a run works on them.
    FolderLock lock;
    lock.acquire(folder, QDir(folder).filePath(ScheduleFile));
    if (options.force)
        for (const QString& file : {ScheduleFile, ArchiveFile})
            requireUnused(QDir(folder).filePath(file));
    if (options.paradox)
        writeParadoxDemo(folder, options, today);
    else
        writeSqliteDemo(folder, options, today);
}

void writeSqliteDemo(const QString& folder, const DemoOptions& options, QDate today)
{
    const QDir dir(folder);
    const DemoTable schedule{dir.filePath(ScheduleFile), QStringLiteral("AdvBlock")};
    const DemoTable archive{dir.filePath(ArchiveFile), QStringLiteral("AdvStore")};
    for (const DemoTable& table : {schedule, archive}) {
        if (!QFile::exists(table.path))
            continue;
        if (!options.force)
            throw StoreError(QStringLiteral("%1 already exists; use --force to replace it")
                                 .arg(QDir::toNativeSeparators(table.path)));
        QFile::remove(QDir(folder).filePath(QFileInfo(table.path).completeBaseName() + QStringLiteral(".PX")));
        if (!QFile::remove(table.path))
            throw StoreError(QStringLiteral("Cannot replace %1").arg(QDir::toNativeSeparators(table.path)));
        QFile::remove(table.path + QStringLiteral("-journal"));
    }

    DemoGenerator generator(options, today);
    const auto writeTable = [&](const DemoTable& table, const std::function<void(const sqlite::Connection&)>& fill) {
        const sqlite::Connection db(table.path, true);
        const std::string create = "PRAGMA journal_mode = DELETE; BEGIN; CREATE TABLE " + quoteIdentifier(table.name) +
                                   " (FId INTEGER PRIMARY KEY, FDayOfWeek INTEGER, FNumber INTEGER, FOrder INTEGER,"
                                   " FYearOrder INTEGER, FName TEXT, FDate REAL, FTime REAL, FDuration INTEGER,"
                                   " FClient TEXT)";
        db.exec(create, table.path);
        fill(db);
        if (options.scattered) {
            // A table that grew by appends in any order: each date's rows lie all over the file.
            // The order is a fixed hash of the row, so the same options give the same tables.
            const std::string name = quoteIdentifier(table.name);
            const std::string columns =
                "FDayOfWeek, FNumber, FOrder, FYearOrder, FName, FDate, FTime, FDuration, FClient";
            const std::string scatter = "CREATE TEMP TABLE Scattered AS SELECT " + columns + " FROM " + name +
                                        " ORDER BY (FId * 2654435761) % 4294967291; DELETE FROM " + name +
                                        "; INSERT INTO " + name + " (" + columns + ") SELECT " + columns +
                                        " FROM Scattered ORDER BY rowid; DROP TABLE Scattered;";
            db.exec(scatter, table.path);
        }
        db.exec("COMMIT", table.path);
    };
    writeTable(schedule, [&](const sqlite::Connection& db) {
        generator.write(db, schedule, options.scheduleRows, -DaysBefore, DaysAfter - 1);
        // The index the store adds to a schedule on its first run, as a table that has had one has it.
        db.exec("CREATE INDEX AdvBlock_FDate ON AdvBlock(FDate)", schedule.path);
    });
    writeTable(archive, [&](const sqlite::Connection& db) {
        // About a quarter of the archive lies after yesterday: the rows a run brings back.
        const qint64 future = options.archiveRows / 4;
        generator.write(db, archive, options.archiveRows - future, -DaysBefore, -1);
        generator.write(db, archive, future, 0, DaysAfter - 1);
    });
}

// The same rows as the default demo, written as Paradox 7 tables in code page 1251.
void writeParadoxDemo(const QString& folder, const DemoOptions& options, QDate today)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw StoreError(QStringLiteral("Cannot create a temporary folder for the demo"));
    DemoOptions sqlite = options;
    sqlite.paradox = false;
    sqlite.force = false;
    writeSqliteDemo(scratch.path(), sqlite, today);

    const QDir dir(folder);
    for (const QString& file : {ScheduleFile, ArchiveFile}) {
        const QString path = dir.filePath(file);
        if (QFile::exists(path)) {
            if (!options.force)
                throw StoreError(
                    QStringLiteral("%1 already exists; use --force to replace it").arg(QDir::toNativeSeparators(path)));
            QFile::remove(path);
        }
        using Field = ParadoxTable::Field;
        const std::vector<Field> fields = {
            {QStringLiteral("FId"), '+', 0, 0, 0},        {QStringLiteral("FDayOfWeek"), 'I', 0, 0, 0},
            {QStringLiteral("FNumber"), 'I', 0, 0, 0},    {QStringLiteral("FOrder"), 'I', 0, 0, 0},
            {QStringLiteral("FYearOrder"), 'I', 0, 0, 0}, {QStringLiteral("FName"), 'A', 64, 0, 0},
            {QStringLiteral("FDate"), 'D', 0, 0, 0},      {QStringLiteral("FTime"), 'T', 0, 0, 0},
            {QStringLiteral("FDuration"), 'I', 0, 0, 0},  {QStringLiteral("FClient"), 'A', 40, 0, 0},
        };
        // 4 KB blocks, as the engine makes them by default, unless a run that moves every archive
        // row into the schedule would need more blocks than a table can have.
        const int recordSize = ParadoxTable::createdRecordSize(fields);
        int blockKb = 4;
        while (blockKb < 32 &&
               (options.archiveRows + options.scheduleRows) / ((blockKb * 1024 - 6) / recordSize) + 1 > 65535)
            blockKb *= 2;
        ParadoxTable::create(path, fields, 1251, blockKb);
        {
            ParadoxTable table = ParadoxTable::load(path);
            SqliteStore source(StoreAccess::ReadOnly);
            const QString from = QDir(scratch.path()).filePath(file);
            auto cursor = source.select(SelectRequest{from, {}, std::nullopt, {}, {}});
            const int count = static_cast<int>(fields.size());
            while (cursor->next()) {
                const qint64 row = table.appendRow();
                // The identity is the table's own; every other value as the default demo has it.
                for (int i = 1; i < count; ++i) {
                    Value value = cursor->value(i);
                    if (fields[static_cast<std::size_t>(i)].type == 'A' && std::holds_alternative<QString>(value))
                        value = leftChars(std::get<QString>(value), fields[static_cast<std::size_t>(i)].size);
                    table.setValue(row, i, value);
                }
            }
            // Written whole under a name of its own, then put in place.
            const QString temp = SwapJournal::tempNameFor(QFileInfo(path).absoluteFilePath());
            try {
                table.save(temp, QString());
            } catch (const StoreError&) {
                QFile::remove(temp);
                throw;
            }
            const QString error = platform::replaceFile(temp, path);
            if (!error.isEmpty()) {
                QFile::remove(temp);
                throw StoreError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
            }
        }
    }
    platform::syncFolder(folder);
}

} // namespace advrestore
