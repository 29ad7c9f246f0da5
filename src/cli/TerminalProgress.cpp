#include "TerminalProgress.h"

#include "Command.h"

#include <QLocale>

namespace advrestore {

TerminalProgress::TerminalProgress(QTextStream& out, bool terminal) : m_out(out), m_terminal(terminal)
{
    m_elapsed.start();
}

QString TerminalProgress::line(const QString& text, double percent) const
{
    const double seconds = static_cast<double>(m_elapsed.elapsed()) / 1000.0;
    const qint64 rows = m_summary ? m_summary->restored + m_summary->rowsExamined : 0;
    const qint64 rate = seconds > 0 ? static_cast<qint64>(static_cast<double>(rows) / seconds) : 0;
    QString result = text;
    if (percent >= 0)
        result += QStringLiteral("  %1%").arg(static_cast<int>(percent), 3);
    if (m_summary)
        result += QStringLiteral("  ") + Cli::tr("%1 rows/s").arg(rate);
    result += QStringLiteral("  ") + Cli::tr("%1 s").arg(QLocale().toString(seconds, 'f', 1));
    return result;
}

QString TerminalProgress::stage(const QString& text) const
{
    // A run's phase, whose texts change within it (a text per date); else the text itself.
    return m_phase ? QString::number(static_cast<int>(*m_phase)) : text;
}

void TerminalProgress::ShowProgress(const QString& text, double percent)
{
    if (text.isEmpty() && percent <= 0) {
        if (m_terminal && m_lineOpen)
            m_out << "\r\033[K";
        m_lineOpen = false;
        m_out.flush();
        return;
    }
    if (m_terminal) {
        // Redraw at most ten times a second; a terminal is slow to write to.
        const qint64 now = m_elapsed.elapsed();
        if (m_lastDrawn >= 0 && now - m_lastDrawn < 100 && stage(text) == m_lastStage)
            return;
        m_lastDrawn = now;
        m_lastStage = stage(text);
        m_out << "\r\033[K" << line(text, percent);
        m_lineOpen = true;
        m_out.flush();
        return;
    }
    const int tenth = percent < 0 ? -1 : static_cast<int>(percent) / 10;
    if (stage(text) == m_lastStage && tenth == m_lastTenth)
        return;
    m_lastStage = stage(text);
    m_lastTenth = tenth;
    m_out << line(text, percent) << '\n';
    m_out.flush();
}

} // namespace advrestore
