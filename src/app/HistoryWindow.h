#pragma once

#include "restore/RunObserver.h"
#include "restore/RunRecord.h"
#include "text/Clock.h"
#include "text/RegionalSettings.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace advrestore {

class DirectoryEdit;
class RunChangesModel;

/// The record of the runs on a folder, for the window operator: the runs newest first with their
/// summaries, the chosen run's changes row by row (filtered by date, time, name and kind of
/// change, saved as the report's CSV), and undo of the newest run not undone, with the progress
/// window and a clock as a run has them.
class HistoryWindow : public QWidget, public RunObserver
{
public:
    /// The clock and the regional settings are read from the system unless given.
    explicit HistoryWindow(const Clock* clock = nullptr, const RegionalSettings* settings = nullptr);
    ~HistoryWindow() override;

    /// Shows the record of `folder`.
    void setFolder(const QString& folder);
    /// Reads the record of the folder the window names again.
    void reload();
    /// Applies the filter the fields hold now.
    void applyFilter();
    /// Saves the changes the filter matches as CSV to `path`; false, after an error box, when
    /// it cannot.
    bool exportTo(const QString& path);
    /// Asks the operator, then takes back the newest run not undone.
    void undoNewest();

    void ShowProgress(const QString& text, double percent) override;
    void refreshClock() override { tick(); }

    DirectoryEdit* folderEdit() const { return m_folder; }
    QListWidget* runList() const { return m_runs; }
    QPlainTextEdit* summary() const { return m_summary; }
    QTableView* changeTable() const { return m_table; }
    RunChangesModel* changes() const { return m_model; }
    QLineEdit* dateFilter() const { return m_date; }
    QLineEdit* timeFilter() const { return m_time; }
    QLineEdit* nameFilter() const { return m_name; }
    QComboBox* kindFilter() const { return m_kind; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* undoButton() const { return m_undo; }
    QLabel* status() const { return m_status; }
    QLabel* clock() const { return m_clockLabel; }
    bool busy() const { return m_busy; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showRun(int index);
    void updateStatus();
    void tick();
    /// The error box for the failure being handled.
    void showFailure();
    QString folderPath() const;

    const Clock& m_clock;
    SystemClock m_systemClock;
    RegionalSettings m_settings;
    std::vector<RunRecord::Entry> m_entries;

    DirectoryEdit* m_folder;
    QListWidget* m_runs;
    QPlainTextEdit* m_summary;
    QLineEdit* m_date;
    QLineEdit* m_time;
    QLineEdit* m_name;
    QComboBox* m_kind;
    QTableView* m_table;
    RunChangesModel* m_model;
    QLabel* m_status;
    QLabel* m_clockLabel;
    QPushButton* m_export;
    QPushButton* m_undo;
    QTimer* m_filterDelay;
    QTimer* m_clockTimer;
    bool m_busy = false;
    bool m_closeRequested = false;
};

} // namespace advrestore
