#include "cli/CliApp.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("advrestore-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ADVRESTORE_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const advrestore::SystemClock clock;
    advrestore::CliApp cli(out, err, clock, advrestore::RegionalSettings::fromLocale(QLocale::system()),
                           isatty(fileno(stdout)) != 0);
    const int code = cli.exec(app.arguments().mid(1));
    out.flush();
    err.flush();
    return code;
}
