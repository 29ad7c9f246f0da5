#include "Command.h"

#include "store/BusyWait.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <optional>

namespace advrestore {

QString twoColumns(const std::vector<std::pair<QString, QString>>& rows)
{
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    QString text;
    for (const auto& [left, right] : rows) {
        // A description of several lines keeps them under its first.
        const QStringList lines = right.split(u'\n');
        text += QStringLiteral("  ") + left.leftJustified(width + 2) + lines.front() + u'\n';
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += QString(width + 4, u' ') + lines[i] + u'\n';
    }
    return text;
}

Command::Command(QString name, const char* summary, const char* description)
    : m_name(std::move(name)), m_summary(summary), m_description(description)
{
}

QString Command::help() const
{
    QStringList usage{QStringLiteral("advrestore-cli"), m_name};
    if (!m_options.isEmpty())
        usage << Cli::tr("[options]");
    for (const Argument& argument : m_arguments)
        usage << argument.name;
    QString text = Cli::tr("Usage: %1").arg(usage.join(u' ')) + u'\n' + Cli::tr(m_description) + u'\n';
    if (!m_arguments.empty()) {
        std::vector<std::pair<QString, QString>> rows;
        for (const Argument& argument : m_arguments)
            rows.emplace_back(argument.name, Cli::tr(argument.description));
        text += u'\n' + Cli::tr("Arguments:") + u'\n' + twoColumns(rows);
    }
    std::vector<std::pair<QString, QString>> rows;
    for (const QCommandLineOption& option : m_options) {
        QStringList names;
        for (const QString& name : option.names())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString left = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            left += u' ' + option.valueName();
        QString right = option.description();
        if (!option.defaultValues().isEmpty())
            right += u' ' + Cli::tr("(default: %1)").arg(option.defaultValues().join(QStringLiteral(", ")));
        rows.emplace_back(left, right);
    }
    rows.emplace_back(QStringLiteral("-h, --help"), Cli::tr("shows this help"));
    text += u'\n' + Cli::tr("Options:") + u'\n' + twoColumns(rows);
    return text;
}

namespace {

// Inside a catch block: the exit code of the failure being handled.
int exitCodeOfCurrentFailure()
{
    try {
        throw;
    } catch (const StoreError& error) {
        switch (error.kind()) {
        case StoreError::Kind::InUse:
        case StoreError::Kind::ChangedElsewhere:
            return Busy;
        case StoreError::Kind::NotFound:
        case StoreError::Kind::ReadOnly:
        case StoreError::Kind::CannotRead:
        case StoreError::Kind::Damaged:
        case StoreError::Kind::KeyViolation:
        case StoreError::Kind::InvalidValue:
        case StoreError::Kind::Unsupported:
            return NeedsAPerson;
        case StoreError::Kind::DiskFull:
        case StoreError::Kind::CannotWrite:
            return SystemFailed;
        case StoreError::Kind::Other:
            return Failure;
        }
    } catch (const std::bad_alloc&) {
        return SystemFailed;
    } catch (...) {
    }
    return Failure;
}

} // namespace

CommandLog::CommandLog(QString path, QString command, const Clock& clock)
    : m_path(std::move(path)), m_command(std::move(command)), m_clock(clock)
{
}

void CommandLog::append(const QString& text, QTextStream& err)
{
    QFile file(m_path);
    const QDateTime now = m_clock.now();
    const QString line = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate) + QStringLiteral("  ") +
                         m_command + QStringLiteral("  ") + QString(text).replace(u'\n', QStringLiteral(" | ")) + u'\n';
    const QByteArray bytes = line.toUtf8();
    if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size() && file.flush())
        return;
    if (!m_failed)
        err << Cli::tr("Warning: the log %1 cannot be written: %2")
                   .arg(QDir::toNativeSeparators(m_path), file.errorString())
            << '\n';
    m_failed = true;
}

int Command::succeeded(CliContext& context, const QString& headline,
                       const std::vector<std::pair<QString, QString>>& rows, const QStringList& more,
                       const QStringList& warnings)
{
    QStringList line{headline};
    for (const auto& [label, figure] : rows)
        line << label.trimmed() + u' ' + figure;
    line << more;
    for (const QString& warning : warnings) {
        context.err << Cli::tr("Warning: %1").arg(warning) << '\n';
        line << Cli::tr("Warning: %1").arg(warning);
    }
    context.err.flush();
    logged(context, line.join(QStringLiteral("; ")));
    return Success;
}

void Command::logged(CliContext& context, const QString& text)
{
    if (context.log)
        context.log->append(text, context.err);
}

int Command::failed(CliContext& context)
{
    const QString message = errorBoxText(currentFailureMessage());
    const int code = exitCodeOfCurrentFailure();
    context.err << message << '\n';
    logged(context, Cli::tr("exit %1: %2").arg(code).arg(message));
    return code;
}

int Command::folderMissing(CliContext& context, const QString& message)
{
    context.err << message << '\n';
    logged(context, Cli::tr("exit %1: %2").arg(FolderMissing).arg(message));
    return FolderMissing;
}

void Command::addSchedulingOptions()
{
    m_scheduling = true;
    addOption(QCommandLineOption(QStringLiteral("wait"),
                                 Cli::tr("waits up to SECONDS for a table or the folder that\nanother program holds"),
                                 QStringLiteral("SECONDS"), QStringLiteral("3")));
    addOption(QCommandLineOption(
        QStringLiteral("log"),
        Cli::tr("appends the outcome (the summary, or the error and\nits exit code) to FILE, with the time"),
        QStringLiteral("FILE")));
}

int Command::usageError(CliContext& context, const QString& message) const
{
    context.err << message << "\n\n" << help();
    logged(context, Cli::tr("exit %1: %2").arg(UsageError).arg(message));
    return UsageError;
}

int Command::execute(CliContext& context, const QStringList& arguments)
{
    // A mistake on the command line of a scheduled job goes into its --log too, when the log can be
    // told from the arguments: Task Scheduler's history shows an exit code and nothing else.
    std::optional<CommandLog> mistakeLog;
    if (m_scheduling) {
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString& argument = arguments[i];
            QString path;
            if (argument == u"--log" && i + 1 < arguments.size())
                path = arguments[i + 1];
            else if (argument.startsWith(QStringLiteral("--log=")))
                path = argument.mid(6);
            if (!path.isEmpty())
                mistakeLog.emplace(path, (QStringList{m_name} + arguments).join(u' '), context.clock);
        }
    }
    CliContext own = context;
    own.log = mistakeLog ? &*mistakeLog : nullptr;
    const auto mistake = [&](const QString& message) { return usageError(own, message); };
    QCommandLineParser parser;
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")}, QString());
    parser.addOptions(m_options);
    parser.addOption(helpOption);
    if (!parser.parse(QStringList{m_name} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        return mistake(unknown.isEmpty() ? Cli::tr("The command line is wrong: %1").arg(parser.errorText())
                                         : Cli::tr("%1 has no option \"%2\".").arg(m_name, unknown.front()));
    }
    if (parser.isSet(helpOption)) {
        context.out << help();
        return Success;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != static_cast<qsizetype>(m_arguments.size())) {
        QStringList names;
        for (const Argument& argument : m_arguments)
            names << argument.name;
        return mistake(Cli::tr("%1 takes %2.").arg(m_name, names.join(u' ')));
    }
    std::optional<CommandLog> log;
    if (m_scheduling) {
        bool ok = false;
        const double seconds = parser.value(QStringLiteral("wait")).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 86400)
            return mistake(Cli::tr("--wait takes a number of seconds from 0 to 86400."));
        setBusyWait(std::chrono::milliseconds(std::llround(seconds * 1000)));
        if (parser.isSet(QStringLiteral("log"))) {
            if (parser.value(QStringLiteral("log")).isEmpty())
                return mistake(Cli::tr("--log takes the path of a file."));
            log.emplace(parser.value(QStringLiteral("log")), (QStringList{m_name} + positional).join(u' '),
                        context.clock);
        }
    }
    own.log = log ? &*log : nullptr;
    return run(own, parser, positional);
}

} // namespace advrestore
