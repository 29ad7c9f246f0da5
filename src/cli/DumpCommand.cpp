// `dump`: a table file as CSV.
#include "Commands.h"

#include "TerminalProgress.h"
#include "formats/TableDump.h"

#include <QIODevice>
#include <QStringDecoder>

#include <memory>
#include <optional>

namespace advrestore {

namespace {

class TextStreamDevice : public QIODevice
{
public:
    explicit TextStreamDevice(QTextStream& out) : m_out(out) {}

    /// Hands on what waits.
    void pass()
    {
        m_out << m_decoder.decode(m_waiting);
        m_waiting.clear();
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        // A megabyte at a time: the stream writes each piece it is given in one go, and a write
        // to a file or a pipe is a costly call under wine.
        m_waiting.append(data, length);
        if (m_waiting.size() >= Piece)
            pass();
        return length;
    }

private:
    static constexpr qsizetype Piece = qsizetype{1} << 20;
    QTextStream& m_out;
    QByteArray m_waiting;
    // Keeps a byte order mark the dump writes as such.
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom};
};

class DumpCommand : public Command
{
public:
    DumpCommand()
        : Command(QStringLiteral("dump"), QT_TRANSLATE_NOOP("Cli", "prints a table (SQLite or Paradox) as CSV"),
                  QT_TRANSLATE_NOOP("Cli", "Prints a table (SQLite or Paradox) as CSV: the field names, then the\n"
                                           "records. With --excel, as the user's spreadsheet opens it: a byte order\n"
                                           "mark and the locale's list separator."))
    {
        addOption(m_codePage);
        addOption(m_types);
        addOption(m_excel);
        addArgument(QStringLiteral("FILE"), QT_TRANSLATE_NOOP("Cli", "the table file"));
    }

protected:
    int run(CliContext& context, const QCommandLineParser& parser, const QStringList& arguments) override
    {
        bool ok = true;
        const int codePage = parser.isSet(m_codePage) ? parser.value(m_codePage).toInt(&ok) : 0;
        if (!ok || codePage < 0)
            return usageError(context, Cli::tr("--codepage takes a code page number such as 1251."));
        // The lines go out as they are made, a piece at a time: a large table is not held in memory.
        TextStreamDevice device(context.out);
        device.open(QIODevice::WriteOnly);
        DumpStyle style;
        style.codePage = codePage;
        style.types = parser.isSet(m_types);
        style.excel = parser.isSet(m_excel);
        style.separator = context.settings.listSeparator.toLatin1();
        // The progress goes where a person watches and the table does not: a terminal's error
        // stream.
        std::optional<TerminalProgress> progress;
        if (context.errorTerminal) {
            progress.emplace(context.err, true);
            style.progress = [&](qint64 done, qint64 rows) {
                progress->showCount(Cli::tr("Dumping %1").arg(arguments[0]), done, rows);
            };
        }
        try {
            dumpTable(arguments[0], device, style);
        } catch (...) {
            if (progress)
                progress->ShowProgress(QString(), -1);
            device.pass();
            context.out.flush();
            return failed(context);
        }
        device.pass();
        if (progress)
            progress->ShowProgress(QString(), -1);
        context.out.flush();
        return Success;
    }

private:
    const QCommandLineOption m_codePage{QStringLiteral("codepage"),
                                        Cli::tr("reads a Paradox table's text in code page N instead of its header's"),
                                        QStringLiteral("N")};
    const QCommandLineOption m_types{QStringLiteral("types"), Cli::tr("adds a second line with each field's type")};
    const QCommandLineOption m_excel{QStringLiteral("excel"),
                                     Cli::tr("writes a byte order mark and separates fields with the locale's list\n"
                                             "separator (a semicolon where numbers take a decimal comma)")};
};

} // namespace

std::unique_ptr<Command> dumpCommand()
{
    return std::make_unique<DumpCommand>();
}

} // namespace advrestore
