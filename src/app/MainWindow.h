#pragma once

#include "restore/RunObserver.h"
#include "store/StoreHooks.h"
#include "text/Clock.h"
#include "text/RegionalSettings.h"

#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

namespace advrestore {

class DirectoryEdit;

/// The main window: what the program is for, the database folder, the run button and a clock.
/// A run holds the GUI thread; it reports through ShowProgress and keeps the clock current itself.
class TForm1 : public QWidget, public RunObserver
{
public:
    /// The clock and the regional settings are read from the system unless given.
    explicit TForm1(const Clock* clock = nullptr, const RegionalSettings* settings = nullptr);
    ~TForm1() override;

    QLabel* Label1;
    QFrame* Panel1;
    QTextEdit* Memo1;
    DirectoryEdit* DE;
    QPushButton* Button1;
    QLabel* PanTime;
    QTimer* Timer1;

    /// The run: folder check, transfer, duplicate removal, completion box, then the window closes.
    void Button1Click();
    /// Sets the clock text: DateText, three blanks, TimeText.
    void Timer1Timer();
    /// A run refreshes the clock as the timer would.
    void refreshClock() override { Timer1Timer(); }
    void ShowProgress(const QString& text, double percent) override;

    bool running() const { return m_running; }
    const RegionalSettings& regionalSettings() const { return m_settings; }
    /// Where the tests reach into the store's work during a run; the program gives none.
    void setStoreHooks(StoreHooks hooks) { m_hooks = std::move(hooks); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Completes what a run interrupted in the folder of the text left half done, as soon as the
    /// window names the folder.
    void completeUnfinishedChange();
    /// Gives the description the largest size up to 13 pixels at which every line shows.
    void fitDescription();
    const Clock& m_clock;
    SystemClock m_systemClock;
    RegionalSettings m_settings;
    StoreHooks m_hooks;
    bool m_pinnedSettings = false;
    bool m_running = false;
    bool m_closeRequested = false;
};

/// The program's main window, set while it exists.
extern TForm1* Form1;

} // namespace advrestore
