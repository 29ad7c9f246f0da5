#include "cli/CliApp.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("advrestore-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ADVRESTORE_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const advrestore::SystemClock clock;
    advrestore::CliApp cli(out, err, clock, advrestore::RegionalSettings::fromLocale(QLocale::system()),
                           advrestore::platform::isTerminal(stdout));
    const int code = cli.exec(app.arguments().mid(1));
    out.flush();
    err.flush();
    return code;
}
