#include "CliApp.h"

#include "text/Translation.h"

#include "Commands.h"

namespace advrestore {

CliApp::CliApp(QTextStream& out, QTextStream& err, const Clock& clock, RegionalSettings settings, bool terminal)
    : m_out(out), m_err(err), m_clock(clock), m_settings(std::move(settings)), m_terminal(terminal)
{
}

bool CliApp::installTranslation(QTranslator& translator, const QLocale& locale)
{
    return advrestore::installTranslation(translator, locale);
}

QString CliApp::helpText(const std::vector<std::unique_ptr<Command>>& commands) const
{
    std::vector<std::pair<QString, QString>> commandRows;
    for (const auto& command : commands)
        commandRows.emplace_back(command->name(), command->summary());
    return Cli::tr("advrestore-cli %1: repairs the advertising database of a broadcasting installation.")
               .arg(QStringLiteral(ADVRESTORE_VERSION)) +
           QStringLiteral("\n\n") +
           Cli::tr("Usage: %1").arg(QStringLiteral("advrestore-cli COMMAND [options] ARGUMENT")) + u'\n' +
           Cli::tr("Each command's options: %1").arg(QStringLiteral("advrestore-cli COMMAND --help")) +
           QStringLiteral("\n\n") + Cli::tr("Commands:") + u'\n' + twoColumns(commandRows) + u'\n' +
           Cli::tr("Options:") + u'\n' +
           twoColumns({{QStringLiteral("-h, --help"), Cli::tr("shows this help")},
                       {QStringLiteral("-v, --version"), Cli::tr("shows the version")}}) +
           u'\n' + Cli::tr("Exit codes:") + u'\n' +
           twoColumns({{QStringLiteral("0"), Cli::tr("done (warnings, if any, on the error output)")},
                       {QString::number(Busy), Cli::tr("a table or the folder is in use by another program: try "
                                                       "again later\n(--wait SECONDS waits longer for it)")},
                       {QString::number(NeedsAPerson),
                        Cli::tr("a table or its data needs a person: damaged, read-only, missing,\na key violation "
                                "or a value a field cannot hold")},
                       {QString::number(SystemFailed), Cli::tr("the disk or the system failed: a full disk, a "
                                                               "failed write or read")},
                       {QStringLiteral("1"), Cli::tr("the work failed for another reason")},
                       {QStringLiteral("2"), Cli::tr("the folder does not exist")},
                       {QStringLiteral("64"), Cli::tr("the command line is wrong")}}) +
           Cli::tr("On every failure the message says why, and the tables are as before.") + u'\n';
}

int CliApp::usageError(const QString& message, const std::vector<std::unique_ptr<Command>>& commands) const
{
    m_err << message << "\n\n" << helpText(commands);
    return UsageError;
}

int CliApp::exec(const QStringList& arguments)
{
    const std::vector<std::unique_ptr<Command>> commands = cliCommands();
    const QString first = arguments.value(0);
    if (first == u"-h" || first == u"--help") {
        m_out << helpText(commands);
        return Success;
    }
    if (first == u"-v" || first == u"--version") {
        m_out << "advrestore-cli " << ADVRESTORE_VERSION << '\n';
        return Success;
    }
    if (first.isEmpty())
        return usageError(Cli::tr("No command given."), commands);
    for (const auto& command : commands) {
        if (command->name() == first) {
            CliContext context{m_out, m_err, m_clock, m_settings, m_terminal, m_errorTerminal, nullptr, &m_hooks};
            return command->execute(context, arguments.mid(1));
        }
    }
    return usageError(Cli::tr("Unknown command \"%1\".").arg(first), commands);
}

} // namespace advrestore
