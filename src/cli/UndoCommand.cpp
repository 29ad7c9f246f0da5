// `undo`: takes the newest run of a folder back.
#include "Commands.h"

#include "TerminalProgress.h"

#include "restore/Restoration.h"
#include "restore/RunUndo.h"

#include <QDir>

#include <memory>
#include <optional>

namespace advrestore {

namespace {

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
        TerminalProgress progress(context.out, context.terminal);
        try {
            undone = undoLastRun(arguments[0], &progress);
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
        return succeeded(context, done, rows, summary.newIdentities, summary.warnings);
    }
};

} // namespace

std::unique_ptr<Command> undoCommand()
{
    return std::make_unique<UndoCommand>();
}

} // namespace advrestore
