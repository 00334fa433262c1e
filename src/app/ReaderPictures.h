// The reader's pictures, compiled into the program, and where each one is found.
#pragma once

class QPixmap;

// Makes the reader's pictures available under ":/images/". Any window may call it, as often as
// it likes; the first call does the work.
void LoadReaderPictures();

// One of the pictures below, loaded first when that has not been done.
QPixmap ReaderPicture(const char* Path);

// The program's icon, 256 x 256.
constexpr const char* kReaderIconPicture = ":/images/korvella-reader.png";
// A book, 48 x 48: the welcome card's title and foot.
constexpr const char* kBookPicture = ":/images/book48.png";
// A yellow folder, 18 x 18, beside "Open..." on the welcome card.
constexpr const char* kOpenFolderPicture = ":/images/folder18.png";
// The pale lavender strip behind the welcome card's title, drawn unscaled.
constexpr const char* kTitleGradientPicture = ":/images/gradient.png";
// The about box's picture, 549 x 359.
constexpr const char* kAboutPicture = ":/images/about.jpg";
// The recent-files list, 16 x 16: a blue document, a brown book (every recent-file item), a
// yellow folder.
constexpr const char* const kRecentFilePictures[] = {
    ":/images/document16.png", ":/images/book16.png", ":/images/folder16.png"};
