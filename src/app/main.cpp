#include "app/MainWindow.h"

#include "text/Translation.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The messages of the core (an error box's text) in the user's language.
    QTranslator translator;
    advrestore::installTranslation(translator, QLocale::system());
    // The program ends when the main window closes, even with the progress window still open.
    QApplication::setQuitOnLastWindowClosed(false);
    advrestore::TForm1 form;
    form.show();
    return QApplication::exec();
}
