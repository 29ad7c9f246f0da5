#pragma once

#include "restore/Restoration.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <optional>

namespace advrestore {

/// Progress of long work on a terminal: one live line (phase, percent, rows per second for a run,
/// elapsed time) rewritten in place; or, when the output is not a terminal, a plain line per phase
/// (or per text, for work without phases) and per tenth of the work.
class TerminalProgress : public RunObserver
{
public:
    TerminalProgress(QTextStream& out, bool terminal);
    /// The counters the rows per second are taken from.
    void watch(const RunSummary& summary) { m_summary = &summary; }

    void EnterPhase(RunPhase phase) override { m_phase = phase; }
    void ShowProgress(const QString& text, double percent) override;
    /// ShowProgress() of `done` of `total` (all done when there is nothing to do).
    void showCount(const QString& text, qint64 done, qint64 total)
    {
        ShowProgress(text, total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100);
    }
    void refreshClock() override {}

private:
    QString line(const QString& text, double percent) const;
    QString stage(const QString& text) const;

    QTextStream& m_out;
    bool m_terminal;
    const RunSummary* m_summary = nullptr;
    QElapsedTimer m_elapsed;
    qint64 m_lastDrawn = -1;
    std::optional<RunPhase> m_phase;
    QString m_lastStage;
    int m_lastTenth = -1;
    bool m_lineOpen = false;
};

} // namespace advrestore
