#include "FaultyRunTables.h"
#include "TestSupport.h"
#include "app/DirectoryEdit.h"
#include "app/MainWindow.h"
#include "app/MessageBox.h"
#include "progress/ProgressWindow.h"
#include "restore/DemoWriter.h"
#include "statements/Statements.h"
#include "store/BusyWait.h"
#include "store/FolderLock.h"
#include "store/paradox/ParadoxTable.h"
#include "store/paradox/SwapJournal.h"
#include "store/sqlite/Sqlite.h"
#include "text/TextRules.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

using namespace advrestore;
using namespace advrestore::test;

namespace {

// The window, with every ShowProgress it makes recorded before it acts.
class RecordingForm : public TForm1
{
public:
    RecordingForm(const Clock* clock, const RegionalSettings* settings,
                  std::function<void(const QString&, double)> heard)
        : TForm1(clock, settings), m_heard(std::move(heard))
    {
    }
    void ShowProgress(const QString& text, double percent) override
    {
        m_heard(text, percent);
        TForm1::ShowProgress(text, percent);
    }

private:
    std::function<void(const QString&, double)> m_heard;
};

class GuiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageBox::setHandler([this](const MessageBox::Shown& box) { boxes.push_back(box); });
        form = std::make_unique<RecordingForm>(&clock, &settings, [this](const QString& text, double percent) {
            progress.push_back({text, percent});
            if (duringRun)
                duringRun(text);
        });
        form->show();
    }
    void TearDown() override
    {
        form.reset();
        if (ProgressWindowExists)
            delete F_Message;
        MessageBox::setHandler({});
    }

    FixedClock clock{QDateTime(QDate(2026, 12, 12), QTime(10, 30, 5))};
    RegionalSettings settings = settingsOf("ru_RU");
    std::unique_ptr<TForm1> form;
    std::vector<MessageBox::Shown> boxes;
    std::vector<RecordingObserver::Call> progress;
    std::function<void(const QString&)> duringRun;
};

TEST_F(GuiFixture, WidgetTreeTextsAndPlaces)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Восстановление рекламы"));
    EXPECT_EQ(Form1, form.get());
    struct Case
    {
        const char* name;
        QRect place;
    } cases[] = {
        {"Panel1", {0, 0, 477, 113}},     {"Memo1", {2, 2, 473, 109}},    {"DE", {8, 138, 465, 21}},
        {"Button1", {182, 178, 287, 47}}, {"PanTime", {2, 182, 165, 43}},
    };
    for (const Case& c : cases) {
        const auto* widget = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.place) << c.name;
    }
    EXPECT_EQ(form->findChild<QLabel*>("Label1")->text(), QStringLiteral("Путь к папаке с БД:"));
    EXPECT_EQ(form->findChild<QLabel*>("Label1")->pos(), QPoint(4, 120));
    EXPECT_TRUE(form->findChild<QLabel*>("Label1")->font().bold());
    EXPECT_EQ(form->Button1->text(), QStringLiteral("Выполнить восстановление"));
    EXPECT_EQ(form->DE->text(), QStringLiteral("C:\\Kvorstal\\"));
    EXPECT_EQ(form->Memo1->toPlainText().split('\n'),
              (QStringList{"Программа предназначена для восстановления информации",
                           "из базы данных архива рекламы и будущих назначений рекламы.",
                           "А также для восстановления правильной нумерации назначений.", "",
                           "Программу необходимо разместить в папке с офисной частью",
                           "(обычно C:\\Program Files\\Kvorstal)"}));
    EXPECT_FALSE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->Timer1->interval(), 300);
    EXPECT_TRUE(form->Timer1->isActive());
    // Empty until the first tick.
    EXPECT_TRUE(form->PanTime->text().isEmpty());
}

// The description at 13 pixels where the font fits them, smaller where a font would push lines out
// of the memo (which does not scroll): every line is in view.
TEST_F(GuiFixture, EveryLineOfTheDescriptionIsInView)
{
    if (QFontInfo(form->Memo1->font()).family().isEmpty())
        GTEST_SKIP() << "the platform draws with no font here (offscreen under wine)";
    const auto check = [](TForm1& window) {
        const auto height = [&](int pixels) {
            QFont font = window.Memo1->font();
            font.setPixelSize(pixels);
            QTextDocument text;
            text.setDefaultFont(font);
            text.setPlainText(window.Memo1->toPlainText());
            text.setTextWidth(window.Memo1->viewport()->width());
            return text.size().height();
        };
        const int described = window.Memo1->font().pixelSize();
        EXPECT_TRUE(described >= 9 && described <= 13) << described;
        EXPECT_LE(height(described), window.Memo1->viewport()->height());
        if (described < 13) {
            EXPECT_GT(height(described + 1), window.Memo1->viewport()->height()) << "a larger size fits";
        }
        return described;
    };
    check(*form);
    // A font much wider than MS Sans Serif (here: letters set apart): the text gets smaller.
    TForm1 wide(&clock, &settings);
    QFont spaced = wide.Memo1->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    wide.Memo1->setFont(spaced);
    wide.show();
    EXPECT_LT(check(wide), 13);
}

TEST_F(GuiFixture, ClockTextUnderPinnedLocale)
{
    form->Timer1Timer();
    EXPECT_EQ(form->PanTime->text(), QStringLiteral("12.12.2026   10:30:05"));
    TForm1 us(&clock, &(settings = settingsOf("en_US")));
    clock.set(QDateTime(QDate(2026, 12, 12), QTime(21, 4, 0)));
    us.Timer1Timer();
    EXPECT_EQ(us.PanTime->text(), QStringLiteral("12/12/2026   9:04:00 PM"));
    // The timer ticks by itself while the event loop runs.
    form->PanTime->clear();
    QTimer::singleShot(700, qApp, &QCoreApplication::quit);
    QApplication::exec();
    EXPECT_EQ(form->PanTime->text(), QStringLiteral("12.12.2026   21:04:00"));
}

TEST_F(GuiFixture, ShowProgressCases)
{
    struct Case
    {
        const char* what;
        bool shownBefore;
        QString text;
        double percent;
        bool shownAfter;
        QString label;
        bool barVisible;
        int bar;
    } cases[] = {
        {"text and 0 shows the window", false, "Перенос данных", 0, true, "Перенос данных", true, 0},
        {"empty text keeps the label", true, "", 55.9, true, "before", true, 55},
        {"text and -1 hides the bar", true, "Удаление истории", -1, true, "Удаление истории", false, 0},
        {"empty text and 0 closes", true, "", 0, false, "", false, 0},
        {"empty text and -1 closes", true, "", -1, false, "", false, 0},
        {"empty text and 0 does nothing when absent", false, "", 0, false, "", false, 0},
        {"empty text and 0.5 opens with the bar at 0", false, "", 0.5, true, "", true, 0},
        {"above 100 is a full bar", true, "x", 250, true, "x", true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (ProgressWindowExists)
            ShowProgress(QString(), -1);
        if (c.shownBefore)
            ShowProgress(QStringLiteral("before"), 10);
        ASSERT_EQ(ProgressWindowExists, c.shownBefore);
        ShowProgress(c.text, c.percent);
        EXPECT_EQ(ProgressWindowExists, c.shownAfter);
        if (c.shownAfter) {
            EXPECT_TRUE(F_Message->isVisible());
            EXPECT_EQ(F_Message->LabMess->text(), c.label);
            EXPECT_EQ(F_Message->MsgProcent->isVisibleTo(F_Message), c.barVisible);
            EXPECT_EQ(F_Message->MsgProcent->progress(), c.bar);
            EXPECT_EQ(F_Message->MsgProcent->text(), QString::number(c.bar) + "%");
            EXPECT_TRUE(F_Message->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_EQ(F_Message->windowTitle(), QStringLiteral("Ход процесса"));
            EXPECT_FALSE(F_Message->isModal());
        }
    }
    // The operator's close box destroys the window; the next call creates a fresh one.
    ShowProgress(QStringLiteral("a"), 10);
    QPointer<TF_Message> first = F_Message;
    first->close();
    EXPECT_FALSE(ProgressWindowExists);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ShowProgress(QStringLiteral("b"), 0);
    EXPECT_TRUE(ProgressWindowExists);
    EXPECT_EQ(F_Message->LabMess->text(), QStringLiteral("b"));
}

TEST_F(GuiFixture, MissingFolderShowsTheErrorBoxAndTheWindowStays)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("nowhere");
    form->DE->setText(missing);
    form->Button1->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Error);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_EQ(boxes[0].text, "Путь " + WithTrailingBackslash(missing) + " не найден!");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(progress.empty());
}

TEST_F(GuiFixture, FullRunOnADemoFolderEndsTheProgram)
{
    QTemporaryDir dir;
    createTables(dir.path(), "INSERT INTO AdvBlock VALUES (1, 5, 0, 0, 'a', 46368, 0.5);",
                 "INSERT INTO AdvStore VALUES (1, 1, 0, 0, 'b', 46369, 0.5);"
                 "INSERT INTO AdvStore VALUES (1, 1, 0, 0, 'c', 46370, 0.5);");
    form->DE->setText(dir.path());
    form->Button1->click();
    const std::vector<RecordingObserver::Call> expected = {
        {"Перенос данных", 0},
        {"Перенос данных", 0},
        {"Удаление истории", 0},
        {"Удаление дублей. Загрузка", 0},
        {"Удаление дублей 12.12.2026", 0},
        {"Удаление дублей 13.12.2026", 33},
        {"Удаление дублей 14.12.2026", 66},
        {"Запись изменений", 0},
        {"Запись изменений", 100},
        {"Сохранение", 0},
        {"", -1},
    };
    EXPECT_EQ(progress, expected);
    EXPECT_FALSE(ProgressWindowExists);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Information);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Information"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Перенос выполнен"));
    EXPECT_FALSE(boxes[0].closedAtOnce);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(querySql(dir.filePath("AdvBlock.db"), "SELECT FName, FNumber FROM AdvBlock ORDER BY FDate"),
              (QStringList{"a|1", "b|1", "c|1"}));
}

TEST_F(GuiFixture, RunOnParadoxTables)
{
    QTemporaryDir dir;
    const QString folder = paradoxDemo(dir, 400, clock);
    form->DE->setText(folder);
    form->Button1->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Перенос выполнен"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ParadoxTable::load(QDir(folder).filePath("AdvStore.db")).liveRows(), 300);
    EXPECT_EQ(progress.back(), (RecordingObserver::Call{"", -1}));
}

// A change that a run left half done in a folder (its swap list committed, the new schedule not yet
// in place) is completed as soon as the window names the folder, before any click.
TEST_F(GuiFixture, NamingAFolderCompletesAnInterruptedChange)
{
    QTemporaryDir dir;
    const QString folder = paradoxDemo(dir, 40, clock);
    const QString schedule = QFileInfo(QDir(folder).filePath(ScheduleFile)).canonicalFilePath();
    {
        SwapJournal interrupted(folder);
        SwapJournal::Entry entry{schedule, SwapJournal::tempNameFor(schedule), FileIdentity::of(schedule), {}};
        interrupted.prepare({entry});
        ParadoxTable changed = ParadoxTable::load(schedule);
        changed.setValue(0, 5, QStringLiteral("Completed"));
        ASSERT_TRUE(!changed.save(entry.temp, QString()));
        entry.after = FileIdentity::of(entry.temp);
        interrupted.commit({entry});
    } // a committed change outlives its writer
    ASSERT_TRUE(SwapJournal::pending(folder));
    ASSERT_NE(ParadoxTable::load(schedule).value(0, 5), Value(QStringLiteral("Completed")));

    form->DE->setText(folder);
    EXPECT_FALSE(SwapJournal::pending(folder));
    EXPECT_EQ(ParadoxTable::load(schedule).value(0, 5), Value(QStringLiteral("Completed")));
    EXPECT_EQ(QDir(folder).entryList({"*.advrestore-*.tmp"}, QDir::Files), QStringList());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GuiFixture, CloseAndSecondClickDuringARun)
{
    QTemporaryDir dir;
    createTables(dir.path(), "INSERT INTO AdvBlock VALUES (1, 5, 0, 0, 'a', 46368, 0.5);",
                 "INSERT INTO AdvStore VALUES (1, 1, 0, 0, 'b', 46369, 0.5);");
    form->DE->setText(dir.path());
    int clicks = 0;
    duringRun = [&](const QString& text) {
        if (text == QStringLiteral("Удаление истории")) {
            ++clicks;
            form->Button1->click(); // starts nothing
            form->close();          // waits for the run
            EXPECT_TRUE(form->isVisible());
        }
    };
    form->Button1->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), RecordingObserver::Call{"Удаление истории", 0}), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Перенос выполнен"));
    EXPECT_TRUE(boxes[0].closedAtOnce);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(querySql(dir.filePath("AdvStore.db"), "SELECT COUNT(*) FROM AdvStore"), QStringList{"0"});
}

// While the run waits for a folder another advrestore holds, the window lives: its clock follows
// the time and a close is heard, which abandons the wait without an error box; the tables stay as
// they were. Each kind of hold the run waits for: the folder's lock, a table SQLite holds.
TEST_F(GuiFixture, WaitingForAHeldFolderKeepsTheWindowAliveAndCloseAbandonsIt)
{
    for (const bool sqliteLock : {false, true}) {
        SCOPED_TRACE(sqliteLock ? "a table held by SQLite" : "the folder's lock held");
        form = std::make_unique<RecordingForm>(&clock, &settings, [](const QString&, double) {});
        form->show();
        boxes.clear();
        QTemporaryDir dir;
        createTables(dir.path(), "INSERT INTO AdvBlock VALUES (1, 5, 0, 0, 'a', 46368, 0.5);",
                     "INSERT INTO AdvStore VALUES (1, 1, 0, 0, 'b', 46369, 0.5);");
        const QStringList before = querySql(dir.filePath("AdvStore.db"), "SELECT COUNT(*) FROM AdvStore");
        FolderLock held;
        std::optional<sqlite::Connection> writer;
        if (sqliteLock) {
            writer.emplace(dir.filePath("AdvBlock.db"));
            ASSERT_EQ(writer->tryExec("BEGIN EXCLUSIVE"), 0);
        } else {
            held.acquire(dir.path(), dir.filePath("AdvBlock.db"));
        }
        setBusyWait(std::chrono::seconds(60));
        form->DE->setText(dir.path());
        const QDateTime start = clock.now();
        QString clockWhileWaiting;
        QTimer::singleShot(300, form.get(), [&] { clock.set(start.addSecs(3600)); });
        QTimer::singleShot(600, form.get(), [&] {
            clockWhileWaiting = form->PanTime->text();
            form->close();
        });
        QElapsedTimer waited;
        waited.start();
        form->Button1->click();
        setBusyWait(std::chrono::seconds(3));
        EXPECT_LT(waited.elapsed(), 30000); // abandoned, not run out
        EXPECT_TRUE(clockWhileWaiting.endsWith("11:30:05")) << clockWhileWaiting.toStdString();
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_FALSE(form->isVisible());
        writer.reset();
        EXPECT_EQ(querySql(dir.filePath("AdvStore.db"), "SELECT COUNT(*) FROM AdvStore"), before);
        clock.set(start);
    }
}

TEST_F(GuiFixture, StoreErrorIsShownAndTheTablesStayAsTheyWere)
{
    QTemporaryDir dir;
    createTables(dir.path(), "INSERT INTO AdvBlock VALUES (1, 5, 0, 0, 'a', 46368, 0.5);",
                 "INSERT INTO AdvStore VALUES (1, 1, 0, 0, 'b', 46369, 0.5);");
    execSql(dir.filePath("AdvStore.db"), "ALTER TABLE AdvStore RENAME COLUMN FName TO FTitle");
    const QStringList before = dumpTable(dir.filePath("AdvBlock.db"), "AdvBlock");
    form->DE->setText(dir.path());
    form->Button1->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Stop);
    EXPECT_EQ(boxes[0].title, programTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(boxes[0].text, "Field FName not found in table " + native(dir.filePath("AdvStore.db")) + ".");
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->running());
    EXPECT_EQ(dumpTable(dir.filePath("AdvBlock.db"), "AdvBlock"), before);
}

// A failure of any other kind than a store error is shown the same way, and the window goes on;
// the tables stay as they were.
TEST_F(GuiFixture, OtherFailuresAreShownAndTheWindowGoesOn)
{
    QTemporaryDir dir;
    createTables(dir.path(), "INSERT INTO AdvBlock VALUES (1, 5, 0, 0, 'a', 46368, 0.5);",
                 "INSERT INTO AdvStore VALUES (1, 1, 0, 0, 'b', 46369, 0.5);");
    const QStringList before = dumpTable(dir.filePath("AdvBlock.db"), "AdvBlock");
    const struct
    {
        std::function<void()> raise;
        QString text;
    } cases[] = {
        {[] { throw std::runtime_error("logic went wrong"); }, "logic went wrong."},
        {[] { throw std::bad_alloc(); }, "There is not enough memory for the work; the tables are as they were."},
        {[] { throw 42; }, "An unexpected error stopped the work; the tables are as they were."},
    };
    for (const auto& c : cases) {
        boxes.clear();
        form->setStoreHooks(stepHooks([&](const char* step) {
            // The operator sees the wait cursor while the run works.
            const QCursor* cursor = QApplication::overrideCursor();
            EXPECT_TRUE(cursor && cursor->shape() == Qt::WaitCursor);
            if (std::string_view(step) == "update")
                c.raise();
        }));
        form->DE->setText(dir.path());
        form->Button1->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Stop);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->running());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(dumpTable(dir.filePath("AdvBlock.db"), "AdvBlock"), before);
    }
}

// The keyboard: Tab and Shift+Tab go round the description, the folder edit and the button
// without typing into the description; Enter and Return press the focused button.
TEST_F(GuiFixture, KeyboardMovesFocusAndPressesTheButton)
{
    form->activateWindow();
    QApplication::processEvents();
    if (!form->isActiveWindow())
        QApplication::setActiveWindow(form.get()); // the offscreen platform activates no window itself
    const QString memoText = form->Memo1->toPlainText();
    QWidget* const edit = form->DE->lineEdit();
    QWidget* const browse = form->DE->browseButton();
    const struct
    {
        QWidget* from;
        int key;
        Qt::KeyboardModifiers modifiers;
        QWidget* to;
    } cases[] = {
        {form->Memo1, Qt::Key_Tab, Qt::NoModifier, edit},
        {edit, Qt::Key_Tab, Qt::NoModifier, browse},
        {browse, Qt::Key_Tab, Qt::NoModifier, form->Button1},
        {form->Button1, Qt::Key_Backtab, Qt::ShiftModifier, browse},
        {browse, Qt::Key_Backtab, Qt::ShiftModifier, edit},
        {edit, Qt::Key_Backtab, Qt::ShiftModifier, form->Memo1},
        {form->Memo1, Qt::Key_Backtab, Qt::ShiftModifier, form->Button1},
    };
    for (const auto& c : cases) {
        c.from->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), c.from);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(c.from, &press);
        EXPECT_EQ(QApplication::focusWidget(), c.to) << c.from->objectName().toStdString() << " key " << c.key;
    }
    EXPECT_EQ(form->Memo1->toPlainText(), memoText);

    // Enter on the button, or in the folder's text, runs as a click does: here the folder check.
    QTemporaryDir dir;
    for (QWidget* target : {static_cast<QWidget*>(form->Button1), edit}) {
        for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
            boxes.clear();
            form->DE->setText(dir.filePath("nowhere"));
            target->setFocus(Qt::OtherFocusReason);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            ASSERT_EQ(boxes.size(), 1u) << target->objectName().toStdString() << " key " << key;
            EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Error);
        }
    }

    // Alt+Down in the folder's text opens the folder dialog, as the browse button does.
    form->DE->setText(dir.path());
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            opened = true;
            dialog->reject();
        }
    });
    edit->setFocus(Qt::OtherFocusReason);
    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
    QApplication::sendEvent(edit, &altDown);
    EXPECT_TRUE(opened);
    EXPECT_EQ(form->DE->text(), dir.path());
}

// The panels' edges: the description's panel lowered outside and raised inside, the clock's and the
// progress window's raised outside and lowered inside, the progress window's with a border line.
TEST_F(GuiFixture, PanelBevels)
{
    ShowProgress(QStringLiteral("Перенос данных"), 10);
    ASSERT_TRUE(ProgressWindowExists);
    const struct
    {
        QWidget* panel;
        bool outerRaised;
        int border;
    } cases[] = {{form->Panel1, false, 0}, {form->PanTime, true, 0}, {F_Message->Panel1, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel->objectName().toStdString());
        const QImage image = c.panel->grab().toImage();
        const QRgb light = c.panel->palette().color(QPalette::Light).rgb();
        const QRgb dark = c.panel->palette().color(QPalette::Dark).rgb();
        const auto at = [&](int x, int y) { return image.pixel(x, y); };
        const int w = image.width() - 1;
        const int h = image.height() - 1;
        const int b = c.border;
        // Outer bevel: its top-left and bottom-right lines; the inner one a pixel further in.
        EXPECT_EQ(at(b, b + 5), c.outerRaised ? light : dark);
        EXPECT_EQ(at(w - b, h - b - 5), c.outerRaised ? dark : light);
        EXPECT_EQ(at(b + 1, b + 5), c.outerRaised ? dark : light);
        EXPECT_EQ(at(w - b - 1, h - b - 5), c.outerRaised ? light : dark);
        if (b) {
            EXPECT_EQ(at(0, 5), c.panel->palette().color(QPalette::WindowText).rgb());
        }
    }
    ShowProgress(QString(), -1);
}

// The progress window: a close box only, on top of other windows, clGray under its panel; minimised
// through a window manager that offers the button anyway, it comes back at once.
TEST_F(GuiFixture, ProgressWindowFlagsAndComingBack)
{
    ShowProgress(QStringLiteral("Перенос данных"), 10);
    ASSERT_TRUE(ProgressWindowExists);
    const Qt::WindowFlags flags = F_Message->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(F_Message->palette().color(QPalette::Window), QColor(0x80, 0x80, 0x80));

    // Minimised by a window manager that offers the button anyway: back as soon as events run,
    // and in any case with the next update.
    F_Message->showMinimized();
    ASSERT_TRUE(F_Message->isMinimized());
    QCoreApplication::processEvents();
    EXPECT_FALSE(F_Message->isMinimized());
    F_Message->showMinimized();
    ASSERT_TRUE(F_Message->isMinimized());
    ShowProgress(QStringLiteral("Перенос данных"), 20);
    EXPECT_FALSE(F_Message->isMinimized());
    EXPECT_TRUE(F_Message->isVisible());
    ShowProgress(QString(), -1);
}

TEST_F(GuiFixture, BrowseStartsAtTheNamedFolderOrTheRoot)
{
    QTemporaryDir dir;
    QStringList starts;
    // The dialog, once open, is answered as the operator would: a folder chosen, or cancelled.
    const auto browse = [&](bool choose) {
        QTimer::singleShot(0, [&, choose] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            starts << native(dialog->directory().absolutePath());
            if (choose) {
                dialog->selectFile(dir.path());
                QMetaObject::invokeMethod(dialog, "accept"); // as the dialog's own button does
            } else {
                dialog->reject();
            }
        });
        form->DE->browseButton()->click();
    };
    browse(true);
    EXPECT_EQ(form->DE->text(), native(dir.path()));
    browse(false); // cancelled: the text stays
    EXPECT_EQ(form->DE->text(), native(dir.path()));
    form->DE->setText(QStringLiteral("C:\\Kvorstal\\"));
    browse(false);
#ifdef Q_OS_WIN
    // The root of the current drive, not of the system's.
    const QString root = native(QDir::currentPath().left(3));
#else
    const QString root = QDir::rootPath();
#endif
    EXPECT_EQ(starts, (QStringList{root, native(dir.path()), root}));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
