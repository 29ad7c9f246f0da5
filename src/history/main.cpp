#include "app/HistoryWindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("the folder of the database"));
    parser.addHelpOption();
    parser.process(app);
    // The program ends when its window closes, even with the progress window still open.
    QApplication::setQuitOnLastWindowClosed(false);
    advrestore::HistoryWindow window;
    if (!parser.positionalArguments().isEmpty())
        window.setFolder(parser.positionalArguments().constFirst());
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    window.show();
    return QApplication::exec();
}
