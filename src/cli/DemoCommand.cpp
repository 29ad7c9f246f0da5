// `demo`: a folder of generated tables to try the program on.
#include "Commands.h"

#include "TerminalProgress.h"

#include "restore/DemoWriter.h"

#include <QDir>

#include <memory>

namespace advrestore {

namespace {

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
                                                 &m_misnumbered, &m_scattered, &m_booking, &m_keyed, &m_index})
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
        options.keyed = parser.isSet(m_keyed);
        for (const QString& wanted : parser.values(m_index)) {
            // FIELD[+FIELD...][:nocase][:desc]
            QStringList parts = wanted.split(u':');
            NewIndexes::Index index;
            index.fields = parts.takeFirst().split(u'+', Qt::SkipEmptyParts);
            for (const QString& part : parts) {
                if (part == u"nocase")
                    index.caseless = true;
                else if (part == u"desc")
                    index.descending = true;
                else
                    index.fields.clear();
            }
            if (index.fields.isEmpty())
                return usageError(context,
                                  Cli::tr("--index takes FIELD[+FIELD...][:nocase][:desc], not \"%1\".").arg(wanted));
            if (index.fields.size() > 1 || index.caseless || index.descending)
                index.name = index.fields.join(u'_');
            options.indexes.push_back(index);
        }
        if ((options.keyed || !options.indexes.empty()) && !options.paradox)
            return usageError(context, Cli::tr("--keyed and --index make Paradox tables: give --format paradox."));
        if (!options.indexes.empty() && !options.keyed)
            return usageError(context, Cli::tr("--index needs --keyed: a secondary index belongs to a keyed table."));
        for (const auto& [option, percent] : {std::pair{&m_duplicates, &options.duplicatePercent},
                                              std::pair{&m_misnumbered, &options.misnumberedPercent}}) {
            if (!parser.isSet(*option))
                continue;
            bool ok = false;
            *percent = parser.value(*option).toInt(&ok);
            if (!ok || *percent < 0 || *percent > 100)
                return usageError(context, Cli::tr("--%1 takes a percent from 0 to 100.").arg(option->names().front()));
        }
        TerminalProgress progress(context.out, context.terminal);
        options.progress = [&](qint64 done, qint64 total) {
            progress.showCount(Cli::tr("Writing the demo tables"), done, total);
        };
        try {
            writeDemo(arguments[0], options, context.clock.now().date());
        } catch (...) {
            progress.ShowProgress(QString(), -1);
            return failed(context);
        }
        progress.ShowProgress(QString(), -1);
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
    const QCommandLineOption m_keyed{QStringLiteral("keyed"),
                                     Cli::tr("Paradox: keys the schedule on its identity field FId")};
    const QCommandLineOption m_index{QStringLiteral("index"),
                                     Cli::tr("Paradox: adds a secondary index to the keyed schedule, e.g. FDate, "
                                             "FDate+FTime, FName:nocase, FDate:desc (may be repeated)"),
                                     QStringLiteral("INDEX")};
};

// Bytes written to it go to a text stream as the UTF-8 text they are.

} // namespace

std::unique_ptr<Command> demoCommand()
{
    return std::make_unique<DemoCommand>();
}

} // namespace advrestore
