#pragma once

#include "store/StoreHooks.h"
#include "text/Clock.h"
#include "text/RegionalSettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>
#include <vector>

namespace advrestore {

/// The terminal program's own texts, translated by the installed translation (Russian under a
/// Russian locale) through Cli::tr; the designed texts of the run are not among them.
struct Cli
{
    Q_DECLARE_TR_FUNCTIONS(Cli)
};

/// The exit codes of the terminal program, for a scheduler to tell what to do next. The three
/// kinds of failure take the codes of BSD's sysexits.h that mean them.
enum CliExitCode {
    Success = 0,
    Failure = 1,       // failed for a reason of no kind below
    FolderMissing = 2, // the folder does not exist
    UsageError = 64,   // the command line is wrong
    NeedsAPerson = 65, // a table or its data: damaged, key violation, read-only, a value it cannot hold
    SystemFailed = 74, // the disk or the system: full disk, failed write or read
    Busy = 75,         // a table or the folder in use by another program: try again later
};

/// Where --log appends what each command did: one line per outcome, with the time.
class CommandLog
{
public:
    CommandLog(QString path, QString command, const Clock& clock);
    /// Appends "<time>  <command>  <text>"; a log that cannot be written is reported once on
    /// `err`, and the command's work stands.
    void append(const QString& text, QTextStream& err);

private:
    QString m_path;
    QString m_command;
    const Clock& m_clock;
    bool m_failed = false;
};

/// What a command works with: the two output streams, the clock, the regional settings, whether
/// the output is a terminal, and the command's log.
struct CliContext
{
    QTextStream& out;
    QTextStream& err;
    const Clock& clock;
    const RegionalSettings& settings;
    bool terminal = false;
    /// Whether the error stream is a terminal: where the progress of a command whose output is
    /// data (dump) goes.
    bool errorTerminal = false;
    /// The --log of the command, when it was given one.
    CommandLog* log = nullptr;
    /// Given to the run's tables (none in the program).
    const StoreHooks* hooks = nullptr;
};

/// One command of the terminal program: its own options and arguments, declared once, from which
/// both its parser and its help are made.
class Command
{
public:
    virtual ~Command() = default;

    const QString& name() const { return m_name; }
    /// One line for the program's list of commands.
    QString summary() const { return Cli::tr(m_summary); }
    /// The command's help, from its declarations.
    QString help() const;
    /// Parses the arguments after the command's name and does the work; gives the exit code.
    int execute(CliContext& context, const QStringList& arguments);

protected:
    Command(QString name, const char* summary, const char* description);
    void addOption(const QCommandLineOption& option) { m_options.push_back(option); }
    void addArgument(const QString& name, const char* description) { m_arguments.push_back({name, description}); }
    /// Adds --wait SECONDS, the wait for a table or folder in use, and --log FILE.
    void addSchedulingOptions();
    /// The work, once the command line has its arguments; `arguments` holds the positional ones.
    virtual int run(CliContext& context, const QCommandLineParser& parser, const QStringList& arguments) = 0;
    /// Inside a catch block: prints what went wrong, as the error box would show it, and logs it;
    /// gives the exit code of its kind.
    static int failed(CliContext& context);
    /// Prints and logs that the folder does not exist; gives FolderMissing.
    static int folderMissing(CliContext& context, const QString& message);
    /// Logs a command's outcome when it has a log.
    static void logged(CliContext& context, const QString& text);
    /// The end of work done: prints the warnings and logs one line of the headline, each row as
    /// its label and figure, `more` and the warnings; gives Success.
    static int succeeded(CliContext& context, const QString& headline,
                         const std::vector<std::pair<QString, QString>>& rows, const QStringList& more,
                         const QStringList& warnings);
    /// Prints what is wrong with the command line and the command's help; gives UsageError.
    int usageError(CliContext& context, const QString& message) const;

private:
    struct Argument
    {
        QString name;
        const char* description;
    };
    QString m_name;
    const char* m_summary;
    const char* m_description;
    QList<QCommandLineOption> m_options;
    std::vector<Argument> m_arguments;
    bool m_scheduling = false;
};

/// Two columns, the first as wide as its widest entry, for the help texts.
QString twoColumns(const std::vector<std::pair<QString, QString>>& rows);

} // namespace advrestore
