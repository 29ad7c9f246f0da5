#include "cli/CliApp.h"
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
    const int code = cli.exec(arguments);
    out.flush();
    err.flush();
    return code;
}
