#include "Command.h"

#include "TerminalProgress.h"
#include "formats/TableDump.h"
#include "restore/ChangeLog.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "restore/RunChanges.h"
#include "restore/RunRecord.h"
#include "restore/RunUndo.h"
#include "store/BusyWait.h"
#include "store/StoreError.h"
#include "text/TextRules.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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
    return UsageError;
}

int Command::execute(CliContext& context, const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")}, QString());
    parser.addOptions(m_options);
    parser.addOption(helpOption);
    if (!parser.parse(QStringList{m_name} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        return usageError(context, unknown.isEmpty()
                                       ? Cli::tr("The command line is wrong: %1").arg(parser.errorText())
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
        return usageError(context, Cli::tr("%1 takes %2.").arg(m_name, names.join(u' ')));
    }
    std::optional<CommandLog> log;
    if (m_scheduling) {
        bool ok = false;
        const double seconds = parser.value(QStringLiteral("wait")).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 86400)
            return usageError(context, Cli::tr("--wait takes a number of seconds from 0 to 86400."));
        setBusyWait(std::chrono::milliseconds(std::llround(seconds * 1000)));
        if (parser.isSet(QStringLiteral("log"))) {
            if (parser.value(QStringLiteral("log")).isEmpty())
                return usageError(context, Cli::tr("--log takes the path of a file."));
            log.emplace(parser.value(QStringLiteral("log")), (QStringList{m_name} + positional).join(u' '),
                        context.clock);
        }
    }
    CliContext own = context;
    own.log = log ? &*log : nullptr;
    return run(own, parser, positional);
}

namespace {

class RunCommand : public Command
{
public:
    RunCommand()
        : Command(QStringLiteral("run"), QT_TRANSLATE_NOOP("Cli", "the whole run, with progress and a summary"),
                  QT_TRANSLATE_NOOP("Cli",
                                    "Moves the archive rows dated after yesterday back into the schedule, removes\n"
                                    "duplicate assignments and renumbers each time slot, on the tables AdvBlock.db\n"
                                    "and AdvStore.db of FOLDER. The run is one transaction: it completes or changes\n"
                                    "nothing."))
    {
        addOption(m_dryRun);
        addOption(m_report);
        addOption(m_noRecord);
        addSchedulingOptions();
        addArgument(QStringLiteral("FOLDER"), QT_TRANSLATE_NOOP("Cli", "the folder of the database"));
    }

protected:
    int run(CliContext& context, const QCommandLineParser& parser, const QStringList& arguments) override
    {
        const bool dryRun = parser.isSet(m_dryRun);
        TerminalProgress progress(context.out, context.terminal);
        Restoration restoration(context.clock, context.settings, progress);
        restoration.setRecording(!parser.isSet(m_noRecord));
        // The report is written beside its final name and takes that name once complete.
        std::optional<QSaveFile> reportFile;
        std::optional<ChangeCsv> report;
        if (parser.isSet(m_report)) {
            reportFile.emplace(parser.value(m_report));
            if (!reportFile->open(QIODevice::WriteOnly)) {
                context.err << Cli::tr("The report %1 cannot be written: %2")
                                   .arg(QDir::toNativeSeparators(parser.value(m_report)), reportFile->errorString())
                            << '\n';
                return SystemFailed;
            }
            report.emplace(*reportFile, context.settings.listSeparator);
            restoration.setChangeSink(&*report);
        }
        // The rows per second come from the run's own counters.
        progress.watch(restoration.summary());
        try {
            if (restoration.run(arguments[0], dryRun) == Restoration::Outcome::FolderMissing) {
                return folderMissing(context, Restoration::folderMissingMessage());
            }
        } catch (...) {
            progress.ShowProgress(QString(), -1);
            return failed(context);
        }
        if (report && (!report->flush() || !reportFile->commit())) {
            context.err << Cli::tr("The report %1 cannot be written: %2")
                               .arg(QDir::toNativeSeparators(parser.value(m_report)), reportFile->errorString())
                        << '\n';
            if (dryRun)
                return SystemFailed;
        }
        const RunSummary& summary = restoration.summary();
        std::vector<std::pair<QString, QString>> rows = {
            {Cli::tr("Rows restored from the archive:"), QString::number(summary.restored)},
            {Cli::tr("History rows deleted:"), QString::number(summary.historyDeleted)},
            {Cli::tr("Dates processed:"), QString::number(summary.dates)},
            {Cli::tr("Duplicates removed:"), QString::number(summary.duplicatesRemoved)},
            {Cli::tr("Rows renumbered:"), QString::number(summary.renumbered)},
            {Cli::tr("Time taken:"),
             Cli::tr("%1 s").arg(static_cast<double>(summary.elapsedMsecs) / 1000.0, 0, 'f', 2)},
        };
        if (!restoration.recordPath().isEmpty())
            rows.emplace_back(Cli::tr("Record of the run:"), QDir::toNativeSeparators(restoration.recordPath()));
        if (report)
            rows.emplace_back(
                Cli::tr("Changes row by row:"),
                Cli::tr("%1 in %2").arg(report->changes()).arg(QDir::toNativeSeparators(parser.value(m_report))));
        context.out << (dryRun ? Cli::tr("Dry run of %1") : Cli::tr("Run on %1"))
                           .arg(QDir::toNativeSeparators(restoration.folder()))
                    << '\n'
                    << twoColumns(rows)
                    << (dryRun ? Cli::tr("Dry run: rolled back, nothing was changed.")
                               : Restoration::completedMessage())
                    << '\n';
        context.out.flush();
        QStringList logLine{dryRun ? Cli::tr("dry run, nothing changed") : Restoration::completedMessage()};
        for (const auto& [label, figure] : rows)
            logLine << label + u' ' + figure;
        for (const QString& warning : summary.warnings) {
            context.err << Cli::tr("Warning: %1").arg(warning) << '\n';
            logLine << Cli::tr("Warning: %1").arg(warning);
        }
        context.err.flush();
        logged(context, logLine.join(QStringLiteral("; ")));
        return Success;
    }

private:
    const QCommandLineOption m_dryRun{QStringLiteral("dry-run"),
                                      Cli::tr("does the whole run and reports it, then rolls it back")};
    const QCommandLineOption m_report{QStringLiteral("report"),
                                      Cli::tr("writes the run's changes row by row to FILE, as CSV for a spreadsheet\n"
                                              "(with --dry-run: the changes the run would make)"),
                                      QStringLiteral("FILE")};
    const QCommandLineOption m_noRecord{QStringLiteral("no-record"),
                                        Cli::tr("keeps no record of the run in the folder's advrestore-history")};
};

class DemoCommand : public Command
{
public:
    DemoCommand()
        : Command(QStringLiteral("demo"),
                  QT_TRANSLATE_NOOP("Cli", "writes a demo database (refuses to overwrite without --force)"),
                  QT_TRANSLATE_NOOP("Cli",
                                    "Writes a demo database into FOLDER, as SQLite tables or, with --format paradox,\n"
                                    "as Paradox 7 tables in code page 1251. --duplicates, --misnumbered and\n"
                                    "--scattered make it change-heavy: many duplicates and wrong numbers, each\n"
                                    "date's rows all over the file."))
    {
        for (const QCommandLineOption* option : {&m_archive, &m_schedule, &m_seed, &m_force, &m_format, &m_duplicates,
                                                 &m_misnumbered, &m_scattered, &m_booking})
            addOption(*option);
        addSchedulingOptions();
        addArgument(QStringLiteral("FOLDER"), QT_TRANSLATE_NOOP("Cli", "the folder to write the tables into"));
    }

protected:
    int run(CliContext& context, const QCommandLineParser& parser, const QStringList& arguments) override
    {
        bool archiveOk = false;
        bool scheduleOk = false;
        bool seedOk = false;
        DemoOptions options;
        options.archiveRows = parser.value(m_archive).toLongLong(&archiveOk);
        options.scheduleRows = parser.value(m_schedule).toLongLong(&scheduleOk);
        options.seed = parser.value(m_seed).toULongLong(&seedOk);
        if (!archiveOk || !scheduleOk || options.archiveRows < 0 || options.scheduleRows < 0)
            return usageError(context, Cli::tr("--archive and --schedule take a number of rows, 0 or more."));
        if (!seedOk)
            return usageError(context, Cli::tr("--seed takes a whole number."));
        const QString format = parser.value(m_format).toLower();
        if (format != u"sqlite" && format != u"paradox")
            return usageError(context, Cli::tr("--format takes sqlite or paradox."));
        options.force = parser.isSet(m_force);
        options.paradox = format == u"paradox";
        options.scattered = parser.isSet(m_scattered);
        options.booking = parser.isSet(m_booking);
        if (options.scattered && options.booking)
            return usageError(context, Cli::tr("--scattered and --booking are two orders of the rows: give one."));
        for (const auto& [option, percent] : {std::pair{&m_duplicates, &options.duplicatePercent},
                                              std::pair{&m_misnumbered, &options.misnumberedPercent}}) {
            if (!parser.isSet(*option))
                continue;
            bool ok = false;
            *percent = parser.value(*option).toInt(&ok);
            if (!ok || *percent < 0 || *percent > 100)
                return usageError(context, Cli::tr("--%1 takes a percent from 0 to 100.").arg(option->names().front()));
        }
        try {
            writeDemo(arguments[0], options, context.clock.now().date());
        } catch (...) {
            return failed(context);
        }
        const QString written = Cli::tr("Demo database written to %1: %2 schedule rows, %3 archive rows.")
                                    .arg(QDir::toNativeSeparators(QDir(arguments[0]).absolutePath()))
                                    .arg(options.scheduleRows)
                                    .arg(options.archiveRows);
        context.out << written << '\n';
        logged(context, written);
        return Success;
    }

private:
    const QCommandLineOption m_archive{QStringLiteral("archive"), Cli::tr("archive rows"), QStringLiteral("N"),
                                       QStringLiteral("20000")};
    const QCommandLineOption m_schedule{QStringLiteral("schedule"), Cli::tr("schedule rows"), QStringLiteral("N"),
                                        QStringLiteral("20000")};
    const QCommandLineOption m_seed{QStringLiteral("seed"), Cli::tr("seed of the random rows"), QStringLiteral("S"),
                                    QStringLiteral("1")};
    const QCommandLineOption m_force{QStringLiteral("force"), Cli::tr("replaces tables that already exist")};
    const QCommandLineOption m_format{QStringLiteral("format"), Cli::tr("sqlite or paradox"), QStringLiteral("F"),
                                      QStringLiteral("sqlite")};
    const QCommandLineOption m_duplicates{QStringLiteral("duplicates"),
                                          Cli::tr("percent of rows that repeat a spot of their slot (about 1)"),
                                          QStringLiteral("P")};
    const QCommandLineOption m_misnumbered{
        QStringLiteral("misnumbered"), Cli::tr("percent of rows whose number is off (about 5)"), QStringLiteral("P")};
    const QCommandLineOption m_scattered{QStringLiteral("scattered"),
                                         Cli::tr("writes the rows in no order of date, as a table grown by appends")};
    const QCommandLineOption m_booking{QStringLiteral("booking"),
                                       Cli::tr("writes the schedule in the order of booking, up to 28 days ahead")};
};

// Bytes written to it go to a text stream as the UTF-8 text they are.
class TextStreamDevice : public QIODevice
{
public:
    explicit TextStreamDevice(QTextStream& out) : m_out(out) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        m_out << QString::fromUtf8(data, length);
        return length;
    }

private:
    QTextStream& m_out;
};

class DumpCommand : public Command
{
public:
    DumpCommand()
        : Command(QStringLiteral("dump"), QT_TRANSLATE_NOOP("Cli", "prints a table (SQLite or Paradox) as CSV"),
                  QT_TRANSLATE_NOOP("Cli", "Prints a table (SQLite or Paradox) as CSV: field names, field types, then "
                                           "the records."))
    {
        addOption(m_codePage);
        addArgument(QStringLiteral("FILE"), QT_TRANSLATE_NOOP("Cli", "the table file"));
    }

protected:
    int run(CliContext& context, const QCommandLineParser& parser, const QStringList& arguments) override
    {
        bool ok = true;
        const int codePage = parser.isSet(m_codePage) ? parser.value(m_codePage).toInt(&ok) : 0;
        if (!ok || codePage < 0)
            return usageError(context, Cli::tr("--codepage takes a code page number such as 1251."));
        // Each line goes out as it is made: a large table is not held in memory.
        TextStreamDevice device(context.out);
        device.open(QIODevice::WriteOnly);
        try {
            dumpTable(arguments[0], device, codePage);
        } catch (...) {
            context.out.flush();
            return failed(context);
        }
        context.out.flush();
        return Success;
    }

private:
    const QCommandLineOption m_codePage{QStringLiteral("codepage"),
                                        Cli::tr("reads a Paradox table's text in code page N instead of its header's"),
                                        QStringLiteral("N")};
};

class HistoryCommand : public Command
{
public:
    HistoryCommand()
        : Command(QStringLiteral("history"), QT_TRANSLATE_NOOP("Cli", "lists the recorded runs on a folder"),
                  QT_TRANSLATE_NOOP("Cli",
                                    "Lists the runs on FOLDER that its record keeps (the folder advrestore-history\n"
                                    "beside the tables), newest first: each run's summary and the file of its\n"
                                    "changes row by row. With --report, writes a run's changes as CSV instead."))
    {
        addOption(m_report);
        addOption(m_run);
        addArgument(QStringLiteral("FOLDER"), QT_TRANSLATE_NOOP("Cli", "the folder of the database"));
    }

protected:
    int run(CliContext& context, const QCommandLineParser& parser, const QStringList& arguments) override
    {
        if (!QFileInfo(arguments[0]).isDir())
            return folderMissing(context, Restoration::folderMissingMessage(arguments[0]));
        const std::vector<RunRecord::Entry> runs = RunRecord::history(arguments[0]);
        const QString folder =
            QDir::toNativeSeparators(QDir(arguments[0]).filePath(QString::fromLatin1(RunRecord::FolderName)));
        if (parser.isSet(m_report))
            return report(context, parser, runs, folder);
        if (parser.isSet(m_run))
            return usageError(context, Cli::tr("--run goes with --report."));
        if (runs.empty()) {
            context.out << Cli::tr("No run is recorded in %1.").arg(folder) << '\n';
            return Success;
        }
        for (const RunRecord::Entry& run : runs) {
            QString state;
            if (run.interrupted)
                state = Cli::tr("(ended at its commit: the tables may or may not hold its changes)");
            else if (run.undone)
                state = Cli::tr("(undone)");
            else if (run.undoing)
                state = Cli::tr("(an undo of it ended at its commit: the next undo finds out whether it took it back)");
            context.out << run.name << (state.isEmpty() ? QString() : QStringLiteral("  ") + state) << '\n';
            for (const QString& line : run.lines)
                context.out << QStringLiteral("  ") << line << '\n';
            context.out << QStringLiteral("  ") << QDir::toNativeSeparators(run.changes) << '\n';
        }
        return Success;
    }

private:
    int report(CliContext& context, const QCommandLineParser& parser, const std::vector<RunRecord::Entry>& runs,
               const QString& folder)
    {
        const QString wanted = parser.value(m_run);
        const auto run = std::find_if(runs.begin(), runs.end(), [&](const RunRecord::Entry& entry) {
            return wanted.isEmpty() || entry.name == wanted;
        });
        // Nothing recorded is nothing to report, as it is nothing to undo; a run asked for by its
        // name that is not there needs a person.
        if (run == runs.end() && wanted.isEmpty()) {
            context.out << Cli::tr("No run is recorded in %1; no report was written.").arg(folder) << '\n';
            return Success;
        }
        if (run == runs.end()) {
            context.err << Cli::tr("No run of %1 is recorded in %2.").arg(wanted, folder) << '\n';
            return NeedsAPerson;
        }
        const QString path = parser.value(m_report);
        // Written beside its final name, which it takes once complete.
        QSaveFile file(path);
        qint64 changes = 0;
        if (file.open(QIODevice::WriteOnly)) {
            ChangeCsv csv(file, context.settings.listSeparator);
            try {
                changes = writeChangesCsv(run->changes, csv);
            } catch (...) {
                return failed(context);
            }
            if (csv.flush() && file.commit()) {
                context.out << Cli::tr("The changes of the run of %1 row by row: %2 in %3")
                                   .arg(run->name)
                                   .arg(changes)
                                   .arg(QDir::toNativeSeparators(path))
                            << '\n';
                return Success;
            }
        }
        context.err
            << Cli::tr("The report %1 cannot be written: %2").arg(QDir::toNativeSeparators(path), file.errorString())
            << '\n';
        return SystemFailed;
    }

    const QCommandLineOption m_report{QStringLiteral("report"),
                                      Cli::tr("writes the changes of the newest run (or of --run) row by row to FILE,\n"
                                              "as CSV for a spreadsheet"),
                                      QStringLiteral("FILE")};
    const QCommandLineOption m_run{QStringLiteral("run"), Cli::tr("the run to report, by the name history lists"),
                                   QStringLiteral("NAME")};
};

class UndoCommand : public Command
{
public:
    UndoCommand()
        : Command(QStringLiteral("undo"), QT_TRANSLATE_NOOP("Cli", "takes back the last recorded run on a folder"),
                  QT_TRANSLATE_NOOP("Cli",
                                    "Puts both tables of FOLDER back as they were before the newest recorded run that\n"
                                    "is not undone yet, in one transaction; run again, it takes back the run before.\n"
                                    "It refuses, changing nothing, when a row that run left was changed since."))
    {
        addSchedulingOptions();
        addArgument(QStringLiteral("FOLDER"), QT_TRANSLATE_NOOP("Cli", "the folder of the database"));
    }

protected:
    int run(CliContext& context, const QCommandLineParser&, const QStringList& arguments) override
    {
        if (!QFileInfo(arguments[0]).isDir())
            return folderMissing(context, Restoration::folderMissingMessage(arguments[0]));
        std::optional<UndoSummary> undone;
        try {
            undone = undoLastRun(arguments[0]);
        } catch (...) {
            return failed(context);
        }
        if (!undone) {
            // Nothing to do is no failure: a scheduled undo calls nobody for it.
            const QString nothing = Cli::tr("Nothing to undo: no run on %1 is recorded that could be undone.")
                                        .arg(QDir::toNativeSeparators(QDir(arguments[0]).absolutePath()));
            context.out << nothing << '\n';
            logged(context, nothing);
            return Success;
        }
        const UndoSummary& summary = *undone;
        const std::vector<std::pair<QString, QString>> rows = {
            {Cli::tr("Rows put back into the archive:"), QString::number(summary.archiveRows)},
            {Cli::tr("Rows taken out of the schedule:"), QString::number(summary.appendedRows)},
            {Cli::tr("Rows put back into the schedule:"), QString::number(summary.droppedRows)},
            {Cli::tr("Rows given back their values:"), QString::number(summary.changedRows)},
        };
        const QString done = Cli::tr("The run of %1 is undone.").arg(summary.run);
        context.out << done << '\n' << twoColumns(rows);
        for (const QString& moved : summary.newIdentities)
            context.out << "  " << moved << '\n';
        QStringList logLine{done};
        for (const auto& [label, figure] : rows)
            logLine << label + u' ' + figure;
        logLine << summary.newIdentities;
        for (const QString& warning : summary.warnings) {
            context.err << Cli::tr("Warning: %1").arg(warning) << '\n';
            logLine << Cli::tr("Warning: %1").arg(warning);
        }
        context.err.flush();
        logged(context, logLine.join(QStringLiteral("; ")));
        return Success;
    }
};

} // namespace

std::vector<std::unique_ptr<Command>> cliCommands()
{
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(std::make_unique<RunCommand>());
    commands.push_back(std::make_unique<DemoCommand>());
    commands.push_back(std::make_unique<DumpCommand>());
    commands.push_back(std::make_unique<HistoryCommand>());
    commands.push_back(std::make_unique<UndoCommand>());
    return commands;
}

} // namespace advrestore
