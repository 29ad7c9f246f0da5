#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The program ends when the main window closes, even with the progress window still open.
    QApplication::setQuitOnLastWindowClosed(false);
    advrestore::TForm1 form;
    form.show();
    return QApplication::exec();
}
