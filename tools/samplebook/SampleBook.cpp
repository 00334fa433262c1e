// korvella-samplebook OUT.kvb: writes the demonstration book. Its movie shows one page per
// frame (a coloured page with its number), buttons to turn the pages, and two buttons that ask
// the host to enter and leave full-screen mode.
#include <cstdio>
#include <exception>
#include <string>

#include "PixelFont.h"
#include "SampleBookLayout.h"
#include "SwfWriter.h"
#include "ZipWriter.h"

using namespace samplebook;

namespace {

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kInk = {32, 36, 40};
constexpr Rgb kButtonFace = {232, 232, 232};
constexpr Rgb kButtonHover = {255, 213, 79};

// Narrows each channel to a byte; every layout colour lies within 0..255, so none is cut.
Rgb ToRgb(Colour c) {
    return {uint8_t(c.R), uint8_t(c.G), uint8_t(c.B)};
}

// Text centred horizontally on `centreX`.
uint16_t DefineText(SwfWriter& swf, const std::string& text, int centreX, int y, int cell,
                    Rgb colour) {
    // Shifts the left edge by half the text width so that its middle falls on centreX.
    return swf.DefineRectangles(TextRectangles(text, centreX - TextWidth(text, cell) / 2, y, cell),
                                colour);
}

// The face rectangle is drawn twice, in the rest colour for the up state and the hover colour for
// over/down; both states share one label character.
uint16_t DefineLabelledButton(SwfWriter& swf, const Box& box, const std::string& label,
                              const Actions& onRelease) {
    std::vector<Rect> face = {{box.X, box.Y, box.Width, box.Height}};
    uint16_t up = swf.DefineRectangles(face, kButtonFace);
    uint16_t over = swf.DefineRectangles(face, kButtonHover);
    constexpr int cell = 3;
    // Centres the 7-cell-high label: the button's CentreY is 546+22 = 568, 7×3/2 is 10 by integer
    // division, so the text spans 558..579.
    uint16_t text = DefineText(swf, label, box.CentreX(), box.CentreY() - 7 * cell / 2, cell, kInk);
    return swf.DefineButton({up, text}, {over, text}, onRelease);
}

std::vector<uint8_t> BuildMovie() {
    SwfWriter swf(kStageWidth, kStageHeight, 12);
    swf.SetBackgroundColor(ToRgb(kBackground));

    uint16_t back = DefineLabelledButton(swf, kBackButton, "BACK", Actions().PreviousFrame());
    uint16_t full = DefineLabelledButton(swf, kFullScreenButton, "FULL SCREEN",
                                         Actions().GetUrl("FSCommand:fullscreen", "true"));
    uint16_t window = DefineLabelledButton(swf, kWindowButton, "WINDOW",
                                           Actions().GetUrl("FSCommand:fullscreen", "false"));
    uint16_t next = DefineLabelledButton(swf, kNextButton, "NEXT", Actions().NextFrame());

    // 136 + 300 = 436, the middle of the page area.
    const int centreX = kPageX + kPageWidth / 2;
    uint16_t title = DefineText(swf, "KORVELLA SAMPLE BOOK", centreX, kPageY + 90, 4, kWhite);

    // One frame per page, in page order, so page n is frame n.
    for (int page = 0; page < kPageCount; ++page) {
        uint16_t sheet = swf.DefineRectangles({{kPageX, kPageY, kPageWidth, kPageHeight}},
                                              ToRgb(kPageColours[page]));
        uint16_t number =
            DefineText(swf, "PAGE " + std::to_string(page + 1), centreX, kPageY + 190, 12, kWhite);
        uint16_t folio =
            DefineText(swf, std::to_string(page + 1) + " / " + std::to_string(kPageCount), centreX,
                       kPageY + kPageHeight - 60, 4, kWhite);
        // On later pages these depths are already occupied, so PlaceObject removes the previous
        // page's sheet, number and folio first.
        swf.PlaceObject(sheet, 1);
        swf.PlaceObject(number, 3);
        swf.PlaceObject(folio, 4);
        // The title and buttons are placed only in the first frame and never removed, so they stay
        // on every later page above the sheet (title) and below nothing (buttons at 10..13).
        if (page == 0) {
            swf.PlaceObject(title, 2);
            swf.PlaceObject(back, 10);
            swf.PlaceObject(full, 11);
            swf.PlaceObject(window, 12);
            swf.PlaceObject(next, 13);
            // A page is turned by the buttons, never by the timeline.
            swf.DoAction(Actions().Stop());
        }
        swf.ShowFrame();
    }
    return swf.Finish();
}

} // namespace

// Exit status 2 for wrong usage, 1 for any failure while building or saving, 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.kvb\n", argv[0]);
        return 2;
    }
    try {
        ZipWriter zip;
        // The movie is stored under this fixed path inside the archive.
        zip.Add("files/Quirelle3DMain.swf", BuildMovie());
        zip.Save(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
