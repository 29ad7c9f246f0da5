#pragma once

#include "restore/DemoWriter.h"
#include "text/Clock.h"
#include "text/RegionalSettings.h"

#include <QStringList>
#include <QTextStream>

#include <functional>

namespace advrestore {

/// The terminal program, callable in-process: parses the arguments (without the program name),
/// does the work and gives the exit code.
class CliApp
{
public:
    enum ExitCode { Success = 0, Failure = 1, FolderMissing = 2, UsageError = 64 };

    CliApp(QTextStream& out, QTextStream& err, const Clock& clock, RegionalSettings settings, bool terminal);

    int exec(const QStringList& arguments);
    /// Test seam: passed to each run, called before each of its store steps.
    void setStepHook(std::function<void(const char*)> hook) { m_stepHook = std::move(hook); }

private:
    int run(const QString& folder, bool dryRun);
    int dump(const QString& file, int codePage);
    int demo(const QString& folder, const DemoOptions& options);
    QString helpText() const;

    QTextStream& m_out;
    QTextStream& m_err;
    const Clock& m_clock;
    RegionalSettings m_settings;
    bool m_terminal;
    std::function<void(const char*)> m_stepHook;
};

} // namespace advrestore
