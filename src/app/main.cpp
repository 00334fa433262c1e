// korvella-reader: the desktop reader for page-turning books.
#include "app/UfrmMain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    InitializeApplication();
    TfrmMain window;
    window.show();
    return app.exec();
}
