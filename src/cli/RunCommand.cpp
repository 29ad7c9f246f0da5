// `run`: the repair of a folder, with the designed progress in the terminal.
#include "Commands.h"

#include "TerminalProgress.h"
#include "restore/Restoration.h"
#include "restore/RunChanges.h"
#include "restore/ScheduleRows.h"

#include <QDir>
#include <QLocale>
#include <QSaveFile>

#include <memory>
#include <optional>

namespace advrestore {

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
        if (context.hooks)
            restoration.setStoreHooks(*context.hooks);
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
            {Cli::tr("  of them the same only once cut:"), QString::number(summary.duplicatesByCut)},
            {Cli::tr("Rows renumbered:"), QString::number(summary.renumbered)},
            {Cli::tr("Names cut to %1 characters:").arg(NameLength), QString::number(summary.namesCut)},
            {Cli::tr("Other values normalised:"), QString::number(summary.valuesNormalised)},
            {Cli::tr("Time taken:"),
             Cli::tr("%1 s").arg(QLocale().toString(static_cast<double>(summary.elapsedMsecs) / 1000.0, 'f', 2))},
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
        return succeeded(context, dryRun ? Cli::tr("dry run, nothing changed") : Restoration::completedMessage(), rows,
                         {}, summary.warnings);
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

} // namespace

std::unique_ptr<Command> runCommand()
{
    return std::make_unique<RunCommand>();
}

} // namespace advrestore
