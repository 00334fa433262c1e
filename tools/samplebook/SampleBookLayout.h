// Where things stand on the sample book's stage, in pixels. The player tests include this to
// find the first page's colour and the buttons.
#pragma once

namespace samplebook {

constexpr int kStageWidth = 872;
constexpr int kStageHeight = 602;
constexpr int kPageCount = 4;

// The page area; nothing but the page's own colour is drawn in its top band.
constexpr int kPageX = 136, kPageY = 24, kPageWidth = 600, kPageHeight = 508;
constexpr int kProbeX = 200, kProbeY = 50; // inside that top band

struct Colour {
    int R, G, B;
};
constexpr Colour kPageColours[kPageCount] = {
    {32, 112, 208}, // blue
    {224, 104, 32}, // orange
    {40, 152, 72},  // green
    {152, 64, 168}, // purple
};
constexpr Colour kBackground = {32, 36, 40};

struct Box {
    int X, Y, Width, Height;
    constexpr int CentreX() const { return X + Width / 2; }
    constexpr int CentreY() const { return Y + Height / 2; }
};
constexpr int kButtonY = 546, kButtonHeight = 44;
constexpr Box kBackButton = {136, kButtonY, 110, kButtonHeight};
constexpr Box kFullScreenButton = {258, kButtonY, 230, kButtonHeight};
constexpr Box kWindowButton = {500, kButtonY, 120, kButtonHeight};
constexpr Box kNextButton = {632, kButtonY, 104, kButtonHeight};

} // namespace samplebook
