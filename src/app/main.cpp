// korvella-reader: the desktop reader for page-turning books.
#include "app/UfrmMain.h"
#include "platform/Platform.h"
#include "player/PlayerEnvironment.h"
#include "support/Exceptions.h"

#include <QApplication>

namespace {

// The application's default error handler: an exception that leaves a handler is shown with
// its message, and the reader goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const Exception& e) {
            platform::ShowMessageBox(e.Message(), "", platform::MB_OK | platform::MB_ICONERROR);
        } catch (const std::exception& e) {
            platform::ShowMessageBox(e.what(), "", platform::MB_OK | platform::MB_ICONERROR);
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    TraceStartup("main");
    // The browser engine under the player reads its settings when Qt starts.
    PreparePlayerEnvironment();
    TApplication app(argc, argv);
    InitializeApplication();
    TfrmMain window;
    window.show();
    return app.exec();
}
