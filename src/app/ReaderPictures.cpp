#include "app/ReaderPictures.h"

#include <QPixmap>
#include <QString>

#include <mutex>

// The pictures are compiled into this library; a static library has to register them itself.
static void registerPictures() {
    Q_INIT_RESOURCE(korvella);
}

void LoadReaderPictures() {
    static std::once_flag once;
    std::call_once(once, registerPictures);
}

QPixmap ReaderPicture(const char* Path) {
    LoadReaderPictures();
    return QPixmap(QLatin1String(Path));
}
