// korvella-reader: the desktop reader for page-turning books.
#include "app/Application.h"
#include "app/SingleInstance.h"
#include "app/UfrmMain.h"
#include "app/Utility.h"
#include "platform/Platform.h"
#include "player/PlayerEnvironment.h"

#include <cerrno>
#include <cstdio>

using namespace korvella;

int main(int argc, char* argv[]) {
    TraceStartup("main");
    PrepareLogging();
    // The browser engine under the player reads its settings when Qt starts.
    PreparePlayerEnvironment();
    TApplication app(argc, argv);
    InitializeApplication();

    // One reader per user and temporary folder: a second one hands its book (named from the
    // folder it was started in) to the first, which opens it as its own command line would.
    TReaderInstance instance;
    const QStringList args = QCoreApplication::arguments();
    const std::string book = args.size() > 1 ? ExpandFileName(args[1].toStdString()) : "";
    std::string problem;
    switch (instance.Claim(book, problem)) {
    case TReaderInstance::TRole::HandedOver:
        return 0;
    case TReaderInstance::TRole::NoAnswer:
        platform::ShowMessageBox(problem, "", platform::MB_OK | platform::MB_ICONERROR);
        return 1;
    case TReaderInstance::TRole::Alone:
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, problem.c_str());
        break;
    case TReaderInstance::TRole::First:
        break;
    }

    TfrmMain window;
    instance.SetOnBookHandedOver(
        [&window](const std::string& handed) { window.BookHandedOver(handed); });
    window.show();
    const int status = app.exec();
    // The window has gone. Later readers start on their own while this one lets the deletion
    // of its temporary folder go on for a moment; the next start deletes what is left.
    instance.Release();
    window.FinishRemovals(TfrmMain::ExitWaitMs);
    TraceStartup("exit");
    return status;
}
