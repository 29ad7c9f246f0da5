// `history`: the recorded runs of a folder, and the report of one as CSV.
#include "Commands.h"

#include "TerminalProgress.h"

#include "restore/ChangeLog.h"
#include "restore/Restoration.h"
#include "restore/RunChanges.h"
#include "restore/RunRecord.h"

#include <QDir>
#include <QSaveFile>

#include <memory>

namespace advrestore {

namespace {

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
                context.out << QStringLiteral("  ") << RunRecord::shownLine(line) << '\n';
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
            TerminalProgress progress(context.out, context.terminal);
            const QString writing = Cli::tr("Writing the report");
            progress.ShowProgress(writing, 0);
            try {
                changes =
                    reportChanges(run->changes, csv, [&](double done) { progress.ShowProgress(writing, 100 * done); });
            } catch (...) {
                progress.ShowProgress(QString(), -1);
                return failed(context);
            }
            progress.ShowProgress(QString(), -1);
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

} // namespace

std::unique_ptr<Command> historyCommand()
{
    return std::make_unique<HistoryCommand>();
}

} // namespace advrestore
