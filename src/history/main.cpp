#include "app/HistoryWindow.h"

#include "text/Translation.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTranslator translator;
    advrestore::installTranslation(translator, QLocale::system());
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
