#include "cli/CliApp.h"
#include "cli/Command.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("advrestore-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ADVRESTORE_VERSION));
    const QStringList arguments = app.arguments().mid(1);
    // The program's own texts in the user's language: Russian for a Russian locale.
    QTranslator translator;
    advrestore::CliApp::installTranslation(translator, QLocale::system());
    advrestore::platform::useUtf8Console();
    // A dump is CSV with line ends of its own.
    if (arguments.value(0) == u"dump")
        advrestore::platform::setBinaryMode(stdout);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const advrestore::SystemClock clock;
    advrestore::CliApp cli(out, err, clock, advrestore::RegionalSettings::fromLocale(QLocale::system()),
                           advrestore::platform::isTerminal(stdout));
    cli.setErrorTerminal(advrestore::platform::isTerminal(stderr));
    const int code = cli.exec(arguments);
    out.flush();
    // Output that never reached its place (a full disk, a pipe closed early) is a failure of the
    // system, not a job done.
    const bool flushed = std::fflush(stdout) == 0;
    const QString reason =
        flushed ? advrestore::Cli::tr("the system refused a write") : advrestore::platform::lastSystemError();
    const bool written = out.status() == QTextStream::Ok && flushed && !std::ferror(stdout);
    if (!written && code == advrestore::Success) {
        err << advrestore::Cli::tr("The output could not be written: %1").arg(reason) << '\n';
        err.flush();
        return advrestore::SystemFailed;
    }
    err.flush();
    return code;
}
