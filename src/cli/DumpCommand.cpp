// `dump`: a table file as CSV.
#include "Commands.h"

#include "formats/TableDump.h"

#include <QIODevice>

#include <memory>

namespace advrestore {

namespace {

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

} // namespace

std::unique_ptr<Command> dumpCommand()
{
    return std::make_unique<DumpCommand>();
}

} // namespace advrestore
