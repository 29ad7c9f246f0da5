// The history window driven as an operator would: choose a run, filter its changes, save them,
// take the newest run back.
#include "app/HistoryWindow.h"
#include "TestSupport.h"
#include "app/MessageBox.h"
#include "app/RunChangesModel.h"
#include "formats/TableDump.h"
#include "progress/ProgressWindow.h"
#include "restore/ChangeLog.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace advrestore;
using namespace advrestore::test;

namespace {

QByteArray tablesOf(const QString& folder)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    for (const char* table : {"AdvBlock.db", "AdvStore.db"})
        dumpTable(QDir(folder).filePath(table), buffer);
    return buffer.data();
}

// The window, with every ShowProgress it makes recorded.
class RecordingHistory : public HistoryWindow
{
public:
    using HistoryWindow::HistoryWindow;
    void ShowProgress(const QString& text, double percent) override
    {
        texts << text;
        HistoryWindow::ShowProgress(text, percent);
    }
    QStringList texts;
};

// Reads the whole of what the model shows, as the view would by scrolling to the end.
void scrollToTheEnd(RunChangesModel& model)
{
    while (model.canFetchMore({}))
        model.fetchMore({});
}

class HistoryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageBox::setHandler([this](const MessageBox::Shown& box) { boxes.push_back(box); });
        DemoOptions options;
        options.scheduleRows = 8000;
        options.archiveRows = 8000;
        options.duplicatePercent = 5;
        options.misnumberedPercent = 10;
        folder = dir.filePath("db");
        writeDemo(folder, options, clock.now().date());
        before = tablesOf(folder);
        for (int run = 0; run < 2; ++run) {
            RecordingObserver observer;
            Restoration restoration(clock, settings, observer);
            ASSERT_EQ(restoration.run(folder), Restoration::Outcome::Completed);
            if (run == 0)
                afterFirst = tablesOf(folder);
            clock.set(clock.now().addSecs(60));
        }
        window = std::make_unique<RecordingHistory>(&clock, &settings);
        window->setFolder(folder);
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        if (ProgressWindowExists)
            delete F_Message;
        MessageBox::setHandler({});
    }

    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 30, 5))};
    RegionalSettings settings = settingsOf("ru_RU");
    QTemporaryDir dir;
    QString folder;
    QByteArray before;
    QByteArray afterFirst;
    std::unique_ptr<RecordingHistory> window;
    std::vector<MessageBox::Shown> boxes;
};

} // namespace

// The runs newest first with their summaries; the chosen run's changes a page at a time, all of
// them once scrolled to the end, in the order and number the record's report gives.
TEST_F(HistoryFixture, ShowsTheRunsAndTheChosenRunsChanges)
{
    const std::vector<RunRecord::Entry> runs = RunRecord::history(folder);
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(window->runList()->count(), 2);
    EXPECT_EQ(window->runList()->item(0)->text(), runs[0].name);
    EXPECT_EQ(window->runList()->currentRow(), 0);
    EXPECT_TRUE(window->summary()->toPlainText().contains(runs[0].lines.join(u'\n')));

    window->runList()->setCurrentRow(1);
    EXPECT_TRUE(window->summary()->toPlainText().contains(runs[1].lines.join(u'\n')));
    RunChangesModel& model = *window->changes();
    ASSERT_TRUE(model.canFetchMore({}));
    EXPECT_EQ(model.rowCount(), 2000);
    EXPECT_TRUE(window->status()->text().contains("прокрутите")) << window->status()->text().toStdString();
    scrollToTheEnd(model);
    QBuffer report;
    report.open(QIODevice::WriteOnly);
    ChangeCsv csv(report, u';');
    const qint64 changes = reportChanges(runs[1].changes, csv);
    ASSERT_GT(changes, 2000);
    EXPECT_EQ(model.rowCount(), changes);
    EXPECT_TRUE(window->status()->text().startsWith("Изменений: ")) << window->status()->text().toStdString();
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), RunChangesModel::kindText(RunChange::Kind::Restored));
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "AdvStore");
}

// Each filter alone and together, as the operator sets them in the window; saving writes what
// the filter matches (all of it, not only the rows shown) as the report's CSV.
TEST_F(HistoryFixture, FiltersAndSavesWhatTheyMatch)
{
    window->runList()->setCurrentRow(1);
    RunChangesModel& model = *window->changes();
    const auto shownColumn = [&](int column) {
        scrollToTheEnd(model);
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values << model.data(model.index(row, column)).toString();
        return values;
    };
    const QStringList all = shownColumn(0);
    const QString day = clock.now().date().addDays(3).toString(Qt::ISODate);

    struct Case
    {
        const char* name;
        QString date, time, nameText;
        int kind; // index in the combo box
        int column;
        std::function<bool(const QString&)> holds;
    } cases[] = {
        {"by kind", {}, {}, {}, 2, 0, [](const QString& v) { return v == "удалена как дубль"; }},
        {"by date", day, {}, {}, 0, 3, [&](const QString& v) { return v == day; }},
        {"by time slot", {}, "09:", {}, 0, 4, [](const QString& v) { return v.startsWith("09:"); }},
        {"by name, any case", {}, {}, "PEPSI", 0, 5, [](const QString& v) { return v.contains("Pepsi"); }},
        {"by kind and date", day, {}, {}, 3, 3, [&](const QString& v) { return v == day; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->dateFilter()->setText(c.date);
        window->timeFilter()->setText(c.time);
        window->nameFilter()->setText(c.nameText);
        window->kindFilter()->setCurrentIndex(c.kind);
        window->applyFilter();
        const QStringList shown = shownColumn(c.column);
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_LT(shown.size(), all.size());
        for (const QString& value : shown)
            ASSERT_TRUE(c.holds(value)) << value.toStdString();

        const QString saved = dir.filePath("shown.csv");
        ASSERT_TRUE(window->exportTo(saved));
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        ASSERT_TRUE(lines.front().startsWith("\xEF\xBB\xBF"
                                             "change;table;row;FDate"));
        EXPECT_EQ(lines.size(), shown.size() + 2); // the header, the rows, the end of the last line
    }
    // With no filter, the saved file is the report, byte for byte.
    window->dateFilter()->clear();
    window->timeFilter()->clear();
    window->nameFilter()->clear();
    window->kindFilter()->setCurrentIndex(0);
    window->applyFilter();
    ASSERT_TRUE(window->exportTo(dir.filePath("all.csv")));
    QBuffer report;
    report.open(QIODevice::WriteOnly);
    ChangeCsv csv(report, settings.listSeparator);
    reportChanges(RunRecord::history(folder)[1].changes, csv);
    ASSERT_TRUE(csv.flush());
    QFile all2(dir.filePath("all.csv"));
    ASSERT_TRUE(all2.open(QIODevice::ReadOnly));
    EXPECT_EQ(all2.readAll(), report.data());
    EXPECT_TRUE(boxes.empty());
}

// Undo asks first and does nothing on No; on Yes it takes the newest run back with the progress
// window, says what it did, and the list shows the run undone; the next undo takes the run before.
TEST_F(HistoryFixture, UndoAsksThenTakesTheNewestRunBack)
{
    const std::vector<RunRecord::Entry> runs = RunRecord::history(folder);
    const QByteArray afterBoth = tablesOf(folder);
    MessageBox::setAnswer(false);
    window->undoButton()->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Question);
    EXPECT_TRUE(boxes[0].text.startsWith("Отменить прогон " + runs[0].name + "?")) << boxes[0].text.toStdString();
    EXPECT_EQ(tablesOf(folder), afterBoth);

    boxes.clear();
    MessageBox::setAnswer(true);
    window->undoButton()->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, MessageBox::Kind::Information);
    EXPECT_TRUE(boxes[1].text.startsWith("Прогон " + runs[0].name + " отменён.")) << boxes[1].text.toStdString();
    EXPECT_EQ(tablesOf(folder), afterFirst);
    EXPECT_TRUE(window->texts.contains("Отмена изменений"));
    EXPECT_EQ(window->texts.back(), QString());
    EXPECT_FALSE(ProgressWindowExists);
    EXPECT_EQ(window->runList()->item(0)->text(), runs[0].name + "  (отменён)");

    boxes.clear();
    window->undoButton()->click();
    EXPECT_EQ(tablesOf(folder), before);
    EXPECT_FALSE(window->undoButton()->isEnabled());
}

// A record that cannot be read says so in the error box, and the window goes on.
TEST_F(HistoryFixture, ADamagedRecordIsShownAsAnError)
{
    const std::vector<RunRecord::Entry> runs = RunRecord::history(folder);
    QFile changes(runs[0].changes);
    ASSERT_TRUE(changes.open(QIODevice::ReadWrite));
    changes.resize(changes.size() - 5);
    changes.close();
    window->reload();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Stop);
    EXPECT_TRUE(boxes[0].text.contains("incomplete or damaged")) << boxes[0].text.toStdString();
    EXPECT_EQ(window->changes()->rowCount(), 0);
    window->runList()->setCurrentRow(1);
    EXPECT_GT(window->changes()->rowCount(), 0);
}
