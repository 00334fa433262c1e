#include "app/UThreamProject.h"

#include <thread>

void TThreadProject::Start() {
    // The thread may be over and this object gone before the call returns, so the handle is
    // a local: nothing of this object is touched after the thread exists.
    std::thread worker([this] {
        // An escaping exception ends this thread only, never the program; the owner learns
        // nothing more than FOnFinish tells it.
        try {
            Execute();
        } catch (...) {
        }
        delete this;
    });
    // Free on terminate: nobody joins it.
    worker.detach();
}

void TThreadProject::Execute() {
    if (FOnExecute) FOnExecute();
    if (FOnFinish) FOnFinish(this);
}
