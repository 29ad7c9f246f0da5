// `check`: what is wrong with the tables of a folder, changing nothing.
#include "Commands.h"

#include "formats/Formats.h"
#include "restore/DatabaseFolder.h"
#include "restore/Restoration.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace advrestore {

namespace {

class CheckCommand : public Command
{
public:
    CheckCommand()
        : Command(
              QStringLiteral("check"), QT_TRANSLATE_NOOP("Cli", "checks the tables of a folder and changes nothing"),
              QT_TRANSLATE_NOOP("Cli", "Reads both tables of FOLDER and everything beside them and prints a line for\n"
                                       "each problem found: a header against the file's size, the block chain, the\n"
                                       "primary index, each secondary index against its table, a validity file's tie;\n"
                                       "for SQLite, its integrity check and the fields a run needs. Then a summary.\n"
                                       "Exit 0 when healthy, 65 when a table needs a person. Changes no byte."))
    {
        addArgument(QStringLiteral("FOLDER"), QT_TRANSLATE_NOOP("Cli", "the folder of the database"));
    }

protected:
    int run(CliContext& context, const QCommandLineParser&, const QStringList& arguments) override
    {
        if (!QFileInfo(arguments[0]).isDir())
            return folderMissing(context, Restoration::folderMissingMessage(arguments[0]));
        const QDir folder(arguments[0]);
        QStringList problems;
        for (const QString& file : {ScheduleFile, ArchiveFile})
            problems << checkTable(folder.filePath(file));
        for (const QString& problem : problems)
            context.out << problem << '\n';
        const QString summary =
            problems.isEmpty()
                ? Cli::tr("%1 and %2 in %3: no problem found.")
                      .arg(ScheduleFile, ArchiveFile, QDir::toNativeSeparators(folder.path()))
                : Cli::tr("%1 and %2 in %3: %n problem(s) found.", nullptr, static_cast<int>(problems.size()))
                      .arg(ScheduleFile, ArchiveFile, QDir::toNativeSeparators(folder.path()));
        context.out << summary << '\n';
        context.out.flush();
        logged(context, summary);
        return problems.isEmpty() ? Success : NeedsAPerson;
    }
};

} // namespace

std::unique_ptr<Command> checkCommand()
{
    return std::make_unique<CheckCommand>();
}

} // namespace advrestore
