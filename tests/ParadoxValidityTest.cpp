// Validity files: read as the engine writes them, and kept by every row a run writes.
#include "FixedClock.h"
#include "ParadoxSupport.h"
#include "TestSupport.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "store/StoreError.h"
#include "store/paradox/ValidityChecks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

using namespace advrestore;
using advrestore::paradox::RecordCodec;
using advrestore::paradox::TableDescription;
using advrestore::paradox::ValidityChecks;
using namespace advrestore::test;
using namespace advrestore::test::paradox;

namespace {

std::shared_ptr<const TableDescription> describe(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return std::make_shared<const TableDescription>(TableDescription::read(file, file.size(), path));
}

std::map<QString, QByteArray> filesOf(const QString& folder)
{
    std::map<QString, QByteArray> bytes;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        bytes[name] = readFile(QDir(folder).filePath(name));
    return bytes;
}

} // namespace

// The engine's own validity file: both fields of lekarstva are required, and nothing else is set.
TEST(ParadoxValidity, TheEnginesFileReads)
{
    const QString table = Samples + "/lekarstva/lekarstva.DB";
    const auto description = describe(table);
    const ValidityChecks checks = ValidityChecks::of(*description);
    ASSERT_EQ(checks.fields().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(checks.fields()[i].field, static_cast<int>(i));
        EXPECT_TRUE(checks.fields()[i].required);
        EXPECT_TRUE(checks.fields()[i].minimum.isEmpty());
        EXPECT_TRUE(checks.fields()[i].maximum.isEmpty());
        EXPECT_TRUE(checks.fields()[i].defaultValue.isEmpty());
    }
    EXPECT_FALSE(checks.referentialIntegrity());
    const RecordCodec codec(description);
    const QByteArray blank(description->recordSize(), '\0');
    EXPECT_EQ(checks.broken(codec, blank.constData()), QStringList({"preparati is blank, but a value is required",
                                                                    "opisanie is blank, but a value is required"}));

    // A file cut inside its footer, or one whose fields are another table's, is refused as damaged.
    const QByteArray bytes = readFile(Samples + "/lekarstva/lekarstva.VAL");
    for (const QByteArray& bad : {bytes.left(bytes.size() - 5), QByteArray(bytes).replace("preparati", "preparatX")}) {
        try {
            ValidityChecks::parse(bad, *description, "lekarstva.VAL");
            ADD_FAILURE() << "accepted";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::Damaged) << error.message().toStdString();
        }
    }
}

// Limits and defaults as the table stores values: each record judged by the checks it breaks.
TEST(ParadoxValidity, RecordsAreJudgedByTheirChecks)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    QTemporaryDir dir;
    DemoOptions options;
    options.archiveRows = 10;
    options.scheduleRows = 10;
    options.paradox = true;
    const QString folder = dir.filePath("db") + u'/';
    writeDemo(folder, options, clock.now().date());
    const QString table = folder + "AdvBlock.db";
    writeValidityFile(table, {{"FNumber", true, qint64{1}, qint64{9}, {}},
                              {"FOrder", false, {}, {}, qint64{7}},
                              {"FDate", false, encodeDate(QDate(2026, 1, 1)), {}, {}},
                              {"FName", true, QString("B"), {}, {}}});
    const auto description = describe(table);
    const RecordCodec codec(description);
    const ValidityChecks checks = ValidityChecks::of(*description);
    const auto field = [&](const char* name) {
        for (int i = 0;; ++i)
            if (description->field(i).name == name)
                return i;
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, Value>> values;
        QStringList broken;
    } cases[] = {
        {"within every limit",
         {{"FNumber", qint64{9}}, {"FDate", encodeDate(QDate(2026, 12, 1))}, {"FName", QString("Беларусбанк")}},
         {}},
        {"above a maximum and below a minimum",
         {{"FNumber", qint64{12}}, {"FDate", encodeDate(QDate(2025, 12, 31))}, {"FName", QString("A")}},
         {"FNumber is 12, above its maximum 9", "FDate is 2025-12-31, below its minimum 2026-01-01",
          "FName is A, below its minimum B"}},
        {"required and blank",
         {{"FNumber", Value()}, {"FName", Value()}},
         {"FNumber is blank, but a value is required", "FName is blank, but a value is required"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray record(description->recordSize(), '\0');
        for (const auto& [name, value] : c.values)
            codec.setValue(record.data(), field(name), value, 0);
        EXPECT_EQ(checks.broken(codec, record.constData()), c.broken);
        // Only the fields asked about.
        EXPECT_EQ(checks.broken(codec, record.constData(), {field("FOrder")}), QStringList());
    }
    // A new record's blank fields take their defaults; a value already there stays.
    QByteArray record(description->recordSize(), '\0');
    checks.fillDefaults(codec, record.data());
    EXPECT_EQ(codec.value(record.constData(), field("FOrder"), 0), Value(qint64{7}));
    codec.setValue(record.data(), field("FOrder"), qint64{3}, 0);
    checks.fillDefaults(codec, record.data());
    EXPECT_EQ(codec.value(record.constData(), field("FOrder"), 0), Value(qint64{3}));
}

// A run that would write a row breaking a check of the schedule's validity file stops before any
// change, naming the row, the field and the check; one whose rows keep every check completes and
// leaves the validity file as it was and still the table's. Both writers: the keyed table in
// memory and the unkeyed one streamed.
TEST(ParadoxValidity, ARunNeverWritesARowThatBreaksACheck)
{
    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 0))};
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        std::vector<ValidityCheck> checks;
        QString referential;
        StoreError::Kind kind;
        QString said; // empty: the run completes
    } cases[] = {
        {"numbers within their limits, names required",
         {{"FNumber", false, qint64{1}, qint64{500}, {}}, {"FDate", true, {}, {}, {}}},
         {},
         {},
         {}},
        // The run numbers each slot from 1, and some slots hold two assignments.
        {"a maximum number the renumbering passes",
         {{"FNumber", false, {}, qint64{1}, {}}},
         {},
         StoreError::Kind::InvalidValue,
         "above its maximum 1"},
        {"a latest date the restored rows pass",
         {{"FDate", false, {}, encodeDate(QDate(2026, 12, 12)), {}}},
         {},
         StoreError::Kind::InvalidValue,
         "above its maximum 2026-12-12"},
        {"a relationship with another table",
         {},
         "AdvLink",
         StoreError::Kind::Unsupported,
         "referential integrity as AdvLink"},
    };
    for (const bool keyed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(keyed ? "keyed: " : "unkeyed: ") + c.name);
            DemoOptions options;
            options.archiveRows = 1500;
            options.scheduleRows = 1500;
            options.duplicatePercent = 30;
            options.misnumberedPercent = 20;
            options.paradox = true;
            options.keyed = keyed;
            const QString folder = dir.filePath(QStringLiteral("db%1").arg(keyed)) + u'/';
            QDir(folder).removeRecursively();
            writeDemo(folder, options, clock.now().date());
            writeValidityFile(folder + "AdvBlock.db", c.checks, c.referential);
            const auto before = filesOf(folder);
            RecordingObserver observer;
            Restoration run(clock, settingsOf("ru_RU"), observer);
            if (c.said.isEmpty()) {
                ASSERT_EQ(run.run(folder), Restoration::Outcome::Completed);
                EXPECT_GT(run.summary().renumbered, 0);
                const auto after = filesOf(folder);
                EXPECT_EQ(after.at("AdvBlock.VAL"), before.at("AdvBlock.VAL"));
                EXPECT_EQ(after.at("AdvBlock.VAL")[0], after.at("AdvBlock.db")[0x2E]);
                EXPECT_NE(after.at("AdvBlock.db"), before.at("AdvBlock.db"));
                continue;
            }
            try {
                run.run(folder);
                ADD_FAILURE() << "the run completed";
            } catch (const StoreError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_TRUE(error.message().contains(c.said)) << error.message().toStdString();
                if (c.kind == StoreError::Kind::InvalidValue) {
                    EXPECT_TRUE(error.message().contains(QRegularExpression("row [0-9]+ would break the validity "
                                                                            "checks of .*AdvBlock.VAL")))
                        << error.message().toStdString();
                }
            }
            EXPECT_EQ(filesOf(folder), before);
        }
    }
}
