#include "DemoWriter.h"

#include "DatabaseFolder.h"
#include "formats/Formats.h"
#include "platform/Platform.h"
#include "store/FolderLock.h"
#include "store/StoreError.h"
#include "text/DateTimeValue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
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

// The demo's tables: the fields of the installation's, and a few more that the run copies along.
const std::vector<NewField>& demoFields()
{
    using Type = NewField::Type;
    static const std::vector<NewField> fields = {
        {QStringLiteral("FId"), Type::Identity},
        {QStringLiteral("FDayOfWeek"), Type::Integer},
        {QStringLiteral("FNumber"), Type::Integer},
        {QStringLiteral("FOrder"), Type::Integer},
        {QStringLiteral("FYearOrder"), Type::Integer},
        {QStringLiteral("FName"), Type::Text, 64},
        // The schedule's dates are looked up one at a time by the scheduling program.
        {QStringLiteral("FDate"), Type::Date, 0, true},
        {QStringLiteral("FTime"), Type::Time},
        {QStringLiteral("FDuration"), Type::Integer},
        {QStringLiteral("FClient"), Type::Text, 40},
    };
    return fields;
}

// One generated row, small enough that a table of millions can be held to be written in another
// order.
struct DemoRow
{
    double date = 0;
    double time = 0; // NaN: blank
    qint32 yearOrder = 0;
    qint16 number = 0;
    qint16 order = 0; // 0: blank
    qint16 name = 0;  // -1: blank
    qint8 dayOfWeek = 0;
    qint8 duration = 0;
    bool agency = false;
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
                m_names.push_back(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(name)).arg(variant));
            }
        }
    }

    // Rows for a number of dates: each date's rows spread over the slots, numbered per slot
    // with now and then a number off, a repeat of an earlier name, or a blank value.
    void write(qint64 rows, int firstDay, int lastDay, const std::function<void(const DemoRow&)>& emit)
    {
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
                DemoRow row;
                row.dayOfWeek = static_cast<qint8>(date.dayOfWeek() % 7 + 1);
                row.number = static_cast<qint16>(number);
                row.order = static_cast<qint16>(blank ? 0 : pick(50) + 1);
                row.yearOrder = static_cast<qint32>(++m_yearOrder % 100000);
                row.name = static_cast<qint16>(blank && pick(2) == 0 ? -1 : name);
                row.date = encodeDate(date);
                row.time = blank && pick(2) == 0 ? std::nan("") : static_cast<double>(minutes) / (24 * 60);
                row.duration = static_cast<qint8>(10 + 5 * pick(12));
                row.agency = pick(2) == 0;
                emit(row);
                ++written;
            }
        }
    }

    // A row's values, in the order of the demo's fields after the identity.
    std::vector<Value> values(const DemoRow& row) const
    {
        static const QString media = QStringLiteral("ООО «Медиа-Сервис»");
        static const QString agency = QStringLiteral("Agency Direct");
        return {qint64{row.dayOfWeek},
                qint64{row.number},
                row.order ? Value(qint64{row.order}) : Value(),
                qint64{row.yearOrder},
                row.name < 0 ? Value() : Value(m_names[static_cast<std::size_t>(row.name)]),
                row.date,
                std::isnan(row.time) ? Value() : Value(row.time),
                qint64{row.duration},
                row.agency ? agency : media};
    }

private:
    int pick(int bound) { return static_cast<int>(m_random() % static_cast<quint64>(bound)); }

    std::mt19937_64 m_random;
    int m_duplicatePercent;
    int m_misnumberedPercent;
    std::vector<QString> m_names;
    QDate m_today;
    qint64 m_yearOrder = 0;
};

enum class RowOrder { Generated, Scattered, Booking };

// Writes one table from its parts (rows, first day, last day relative to today): in the order
// generated (by date); scattered, in a fixed hash of that order, as a table that grew by appends
// in any order, each date's rows all over the file; or by booking, each row on a day up to 28 days
// before its date (by a fixed hash), rows booked on one day in the order generated. The same
// options give the same tables.
void writeTable(DemoGenerator& generator, TableWriter& table, RowOrder rowOrder,
                const std::vector<std::array<qint64, 3>>& parts, const std::function<void()>& appended)
{
    if (rowOrder == RowOrder::Generated) {
        for (const auto& [rows, first, last] : parts)
            generator.write(rows, static_cast<int>(first), static_cast<int>(last), [&](const DemoRow& row) {
                table.append(generator.values(row));
                appended();
            });
        table.finish();
        return;
    }
    std::vector<DemoRow> rows;
    for (const auto& [count, first, last] : parts)
        generator.write(count, static_cast<int>(first), static_cast<int>(last),
                        [&](const DemoRow& row) { rows.push_back(row); });
    std::vector<std::pair<quint64, quint32>> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const quint64 hash = (static_cast<quint64>(i + 1) * 2654435761u) % 4294967291u;
        if (rowOrder == RowOrder::Scattered) {
            order[i] = {hash, static_cast<quint32>(i)};
        } else {
            const auto bookedOn = static_cast<qint64>(rows[i].date) - static_cast<qint64>(hash % 29);
            order[i] = {static_cast<quint64>(bookedOn) << 32 | i, static_cast<quint32>(i)};
        }
    }
    std::sort(order.begin(), order.end());
    for (const auto& [key, index] : order) {
        table.append(generator.values(rows[index]));
        appended();
    }
    table.finish();
}

} // namespace

void writeDemo(const QString& folder, const DemoOptions& options, QDate today)
{
    if (!QDir().mkpath(folder)) {
        const bool denied = platform::lastErrorIsDenied();
        const QString why = platform::lastSystemError();
        throw StoreError(denied ? StoreError::Kind::ReadOnly : StoreError::Kind::CannotWrite,
                         QCoreApplication::translate("Store", "Cannot create the folder %1: %2")
                             .arg(QDir::toNativeSeparators(folder), why));
    }
    // Replacing the tables is writing them: not while a run works on them.
    FolderLock lock;
    lock.acquire(folder, QDir(folder).filePath(ScheduleFile));
    const QDir dir(folder);
    const QString schedule = dir.filePath(ScheduleFile);
    const QString archive = dir.filePath(ArchiveFile);
    for (const QString& path : {schedule, archive}) {
        if (!QFile::exists(path))
            continue;
        if (!options.force)
            throw StoreError(QCoreApplication::translate("Store", "%1 already exists; use --force to replace it")
                                 .arg(QDir::toNativeSeparators(path)));
        requireUnusedTable(path);
    }
    for (const QString& path : {schedule, archive}) {
        if (!QFile::exists(path))
            continue;
        // What belonged to the table it replaces: its primary index, a journal.
        QFile::remove(dir.filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".PX")));
        QFile::remove(path + QStringLiteral("-journal"));
        if (!options.paradox && !QFile::remove(path))
            throw cannotWriteError(path, QCoreApplication::translate("Store", "the old file cannot be removed"));
    }

    const TableFormat format = options.paradox ? TableFormat::Paradox : TableFormat::Sqlite;
    const qint64 rows = options.archiveRows + options.scheduleRows;
    DemoGenerator generator(options, today);
    const qint64 total = options.archiveRows + options.scheduleRows;
    qint64 written = 0;
    const auto appended = [&] {
        if (options.progress && ++written % 65536 == 0)
            options.progress(written, total);
    };
    if (options.progress)
        options.progress(0, total);
    {
        std::vector<NewField> fields = demoFields();
        NewIndexes indexes;
        indexes.keyFields = options.keyed ? 1 : 0;
        indexes.secondary = options.indexes;
        const auto scheduleTable = createTable(format, schedule, QStringLiteral("AdvBlock"), fields, rows, indexes);
        writeTable(generator, *scheduleTable,
                   options.scattered ? RowOrder::Scattered
                   : options.booking ? RowOrder::Booking
                                     : RowOrder::Generated,
                   {{options.scheduleRows, -DaysBefore, DaysAfter - 1}}, appended);
    }
    {
        std::vector<NewField> fields = demoFields();
        for (NewField& field : fields)
            field.indexed = false;
        const auto archiveTable = createTable(format, archive, QStringLiteral("AdvStore"), fields, rows);
        // About a quarter of the archive lies after yesterday: the rows a run brings back.
        const qint64 future = options.archiveRows / 4;
        writeTable(generator, *archiveTable, options.scattered ? RowOrder::Scattered : RowOrder::Generated,
                   {{options.archiveRows - future, -DaysBefore, -1}, {future, 0, DaysAfter - 1}}, appended);
    }
    if (options.progress)
        options.progress(total, total);
    platform::syncFolder(folder);
}

} // namespace advrestore
