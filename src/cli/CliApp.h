#pragma once

#include "Command.h"
#include "text/Clock.h"
#include "text/RegionalSettings.h"

#include <QLocale>
#include <QStringList>
#include <QTextStream>
#include <QTranslator>

#include <functional>

namespace advrestore {

/// The terminal program, callable in-process: finds the command named by the first argument, which
/// parses the rest, does the work and gives the exit code.
class CliApp
{
public:
    CliApp(QTextStream& out, QTextStream& err, const Clock& clock, RegionalSettings settings, bool terminal);

    int exec(const QStringList& arguments);
    /// Where the tests reach into the store's work during a run; the program gives none.
    void setStoreHooks(StoreHooks hooks) { m_hooks = std::move(hooks); }
    /// Whether the error stream is a terminal (CliContext::errorTerminal).
    void setErrorTerminal(bool terminal) { m_errorTerminal = terminal; }

    /// Loads the program's texts for the locale (Russian for a Russian locale; none, and so
    /// English, otherwise) and installs them; gives whether a translation was installed.
    static bool installTranslation(QTranslator& translator, const QLocale& locale);

private:
    QString helpText(const std::vector<std::unique_ptr<Command>>& commands) const;
    int usageError(const QString& message, const std::vector<std::unique_ptr<Command>>& commands) const;

    QTextStream& m_out;
    QTextStream& m_err;
    const Clock& m_clock;
    RegionalSettings m_settings;
    bool m_terminal;
    bool m_errorTerminal = false;
    StoreHooks m_hooks;
};

} // namespace advrestore
