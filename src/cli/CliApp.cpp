#include "CliApp.h"

#include "TerminalProgress.h"
#include "restore/DemoWriter.h"
#include "restore/Restoration.h"
#include "store/StoreError.h"
#include "store/paradox/TableDump.h"
#include "text/TextRules.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>

namespace advrestore {

namespace {

const QString Usage =
    QStringLiteral("Usage:\n"
                   "  advrestore-cli run [--dry-run] FOLDER\n"
                   "      Moves the archive rows dated after yesterday back into the schedule, removes duplicate\n"
                   "      assignments and renumbers each time slot, on the tables AdvBlock.db and AdvStore.db of\n"
                   "      FOLDER. The run is one transaction: it completes or changes nothing.\n"
                   "      --dry-run  does the whole run and reports it, then rolls it back.\n"
                   "  advrestore-cli demo FOLDER [--archive N] [--schedule N] [--seed S] [--force] [--format F]\n"
                   "                 [--duplicates P] [--misnumbered P] [--scattered]\n"
                   "      Writes a demo database into FOLDER (20000 archive and 20000 schedule rows by default),\n"
                   "      as SQLite tables or, with --format paradox, as Paradox 7 tables in code page 1251.\n"
                   "      --force replaces tables that already exist. --duplicates and --misnumbered give the\n"
                   "      percent of rows that repeat a spot of their slot and whose number is off (by default\n"
                   "      about 1 and 5: few changes for a run to make). --scattered writes the rows in no order of\n"
                   "      date, as in a table that grew by appends over time.\n"
                   "  advrestore-cli dump [--codepage N] FILE\n"
                   "      Prints a table (SQLite or Paradox) as CSV: field names, field types, then the records.\n"
                   "      --codepage reads a Paradox table's text in code page N instead of its header's.\n"
                   "\n"
                   "Exit codes:\n"
                   "  0   done\n"
                   "  1   the run or the demo failed; the message says why, and the tables are as before\n"
                   "  2   the folder does not exist\n"
                   "  64  the command line is wrong\n");

} // namespace

CliApp::CliApp(QTextStream& out, QTextStream& err, const Clock& clock, RegionalSettings settings, bool terminal)
    : m_out(out), m_err(err), m_clock(clock), m_settings(std::move(settings)), m_terminal(terminal)
{
}

QString CliApp::helpText() const
{
    return QStringLiteral("advrestore-cli %1: repairs the advertising database of a broadcasting installation.\n\n")
               .arg(QStringLiteral(ADVRESTORE_VERSION)) +
           Usage + QStringLiteral("\nOptions:\n  -h, --help     shows this text\n  -v, --version  shows the version\n");
}

int CliApp::exec(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows the help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version."));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QStringLiteral("Rolls the run back at its end."));
    const QCommandLineOption archive(QStringLiteral("archive"), QStringLiteral("Archive rows of the demo."),
                                     QStringLiteral("N"), QStringLiteral("20000"));
    const QCommandLineOption schedule(QStringLiteral("schedule"), QStringLiteral("Schedule rows of the demo."),
                                      QStringLiteral("N"), QStringLiteral("20000"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the demo."), QStringLiteral("S"),
                                  QStringLiteral("1"));
    const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Replaces existing demo tables."));
    const QCommandLineOption codePage(QStringLiteral("codepage"), QStringLiteral("Code page of a Paradox table."),
                                      QStringLiteral("N"));
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("sqlite or paradox."), QStringLiteral("F"),
                                    QStringLiteral("sqlite"));
    const QCommandLineOption duplicates(
        QStringLiteral("duplicates"), QStringLiteral("Percent of demo rows that repeat a spot."), QStringLiteral("P"));
    const QCommandLineOption misnumbered(QStringLiteral("misnumbered"),
                                         QStringLiteral("Percent of demo rows numbered wrong."), QStringLiteral("P"));
    const QCommandLineOption scattered(QStringLiteral("scattered"), QStringLiteral("Demo rows in no order of date."));
    parser.addOptions(
        {help, version, dryRun, archive, schedule, seed, force, codePage, format, duplicates, misnumbered, scattered});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("run or demo"));
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The database folder."));

    if (!parser.parse(QStringList{QStringLiteral("advrestore-cli")} + arguments)) {
        m_err << parser.errorText() << "\n\n" << Usage;
        return UsageError;
    }
    if (parser.isSet(help)) {
        m_out << helpText();
        return Success;
    }
    if (parser.isSet(version)) {
        m_out << "advrestore-cli " << ADVRESTORE_VERSION << '\n';
        return Success;
    }
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    const auto usageError = [&](const QString& message) {
        m_err << message << "\n\n" << Usage;
        return UsageError;
    };
    if (command != u"run" && command != u"demo" && command != u"dump")
        return usageError(command.isEmpty() ? QStringLiteral("No command given.")
                                            : QStringLiteral("Unknown command \"%1\".").arg(command));
    if (positional.size() != 2)
        return usageError(QStringLiteral("The %1 command takes exactly one %2.")
                              .arg(command, command == u"dump" ? QStringLiteral("file") : QStringLiteral("folder")));
    if (command == u"dump") {
        if (parser.isSet(archive) || parser.isSet(schedule) || parser.isSet(seed) || parser.isSet(force) ||
            parser.isSet(dryRun) || parser.isSet(format) || parser.isSet(duplicates) || parser.isSet(misnumbered) ||
            parser.isSet(scattered))
            return usageError(QStringLiteral("dump takes only --codepage."));
        bool ok = true;
        const int page = parser.isSet(codePage) ? parser.value(codePage).toInt(&ok) : 0;
        if (!ok || page < 0)
            return usageError(QStringLiteral("--codepage takes a code page number such as 1251."));
        return dump(positional[1], page);
    }
    if (parser.isSet(codePage))
        return usageError(QStringLiteral("--codepage belongs to the dump command."));

    if (command == u"run") {
        if (parser.isSet(archive) || parser.isSet(schedule) || parser.isSet(seed) || parser.isSet(force) ||
            parser.isSet(format) || parser.isSet(duplicates) || parser.isSet(misnumbered) || parser.isSet(scattered))
            return usageError(QStringLiteral("--archive, --schedule, --seed, --force, --format, --duplicates, "
                                             "--misnumbered and --scattered belong to the demo command."));
        return run(positional[1], parser.isSet(dryRun));
    }
    if (parser.isSet(dryRun))
        return usageError(QStringLiteral("--dry-run belongs to the run command."));
    bool archiveOk = false;
    bool scheduleOk = false;
    bool seedOk = false;
    const qint64 archiveRows = parser.value(archive).toLongLong(&archiveOk);
    const qint64 scheduleRows = parser.value(schedule).toLongLong(&scheduleOk);
    const quint64 seedValue = parser.value(seed).toULongLong(&seedOk);
    if (!archiveOk || !scheduleOk || archiveRows < 0 || scheduleRows < 0)
        return usageError(QStringLiteral("--archive and --schedule take a number of rows, 0 or more."));
    if (!seedOk)
        return usageError(QStringLiteral("--seed takes a whole number."));
    const QString formatName = parser.value(format).toLower();
    if (formatName != u"sqlite" && formatName != u"paradox")
        return usageError(QStringLiteral("--format takes sqlite or paradox."));
    DemoOptions options;
    options.archiveRows = archiveRows;
    options.scheduleRows = scheduleRows;
    options.seed = seedValue;
    options.force = parser.isSet(force);
    options.paradox = formatName == u"paradox";
    options.scattered = parser.isSet(scattered);
    for (const auto& [option, percent] :
         {std::pair{&duplicates, &options.duplicatePercent}, std::pair{&misnumbered, &options.misnumberedPercent}}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        *percent = parser.value(*option).toInt(&ok);
        if (!ok || *percent < 0 || *percent > 100)
            return usageError(QStringLiteral("--%1 takes a percent from 0 to 100.").arg(option->names().front()));
    }
    return demo(positional[1], options);
}

int CliApp::run(const QString& folder, bool dryRun)
{
    TerminalProgress progress(m_out, m_terminal);
    Restoration restoration(m_clock, m_settings, progress);
    restoration.setStepHook(m_stepHook);
    // The rows per second come from the run's own counters.
    progress.watch(restoration.summary());
    try {
        if (restoration.run(folder, dryRun) == Restoration::Outcome::FolderMissing) {
            m_err << Restoration::folderMissingMessage() << '\n';
            return FolderMissing;
        }
    } catch (...) {
        progress.ShowProgress(QString(), -1);
        m_err << errorBoxText(currentFailureMessage()) << '\n';
        return Failure;
    }
    const RunSummary& summary = restoration.summary();
    const auto row = [&](const char* label, qint64 value) {
        m_out << QString::fromUtf8(label).leftJustified(34) << value << '\n';
    };
    m_out << (dryRun ? QStringLiteral("Dry run of ") : QStringLiteral("Run on ")) << QDir::toNativeSeparators(DbFolder)
          << '\n';
    row("Rows restored from the archive:", summary.restored);
    row("History rows deleted:", summary.historyDeleted);
    row("Dates processed:", summary.dates);
    row("Duplicates removed:", summary.duplicatesRemoved);
    row("Rows renumbered:", summary.renumbered);
    m_out << QStringLiteral("Time taken:").leftJustified(34)
          << QString::number(static_cast<double>(summary.elapsedMsecs) / 1000.0, 'f', 2) << " s\n";
    m_out << (dryRun ? QStringLiteral("Dry run: rolled back, nothing was changed.") : Restoration::completedMessage())
          << '\n';
    m_out.flush();
    return Success;
}

int CliApp::dump(const QString& file, int codePage)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    try {
        dumpTable(file, buffer, codePage);
    } catch (...) {
        m_err << errorBoxText(currentFailureMessage()) << '\n';
        return Failure;
    }
    m_out << QString::fromUtf8(buffer.data());
    m_out.flush();
    return Success;
}

int CliApp::demo(const QString& folder, const DemoOptions& options)
{
    try {
        writeDemo(folder, options, m_clock.now().date());
    } catch (...) {
        m_err << errorBoxText(currentFailureMessage()) << '\n';
        return Failure;
    }
    m_out << "Demo database written to " << QDir::toNativeSeparators(QDir(folder).absolutePath()) << ": "
          << options.scheduleRows << " schedule rows, " << options.archiveRows << " archive rows.\n";
    return Success;
}

} // namespace advrestore
