// A small writer for uncompressed SWF movies (AS1/AS2): solid shapes, buttons with actions,
// frame scripts and the display-list tags needed to turn pages. Coordinates are in pixels
// and converted to twips here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samplebook {

struct Rgb {
    uint8_t R = 0, G = 0, B = 0;
};

struct Rect {
    int X = 0, Y = 0, Width = 0, Height = 0; // pixels
};

// Writes values bit by bit, most significant bit first, as the SWF bit fields need.
class BitWriter {
public:
    void Bits(uint32_t value, int count);
    void SignedBits(int32_t value, int count);
    void Align();
    std::vector<uint8_t>& Bytes() { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
    int FBitPos = 0; // bits already used in the last byte
};

// Bits needed to hold every value as a signed bit field.
int SignedBitsFor(std::initializer_list<int32_t> values);

// The action records of a DoAction tag or a button condition.
class Actions {
public:
    Actions& Stop();
    Actions& Play();
    Actions& NextFrame();
    Actions& PreviousFrame();
    Actions& GotoFrame(uint16_t frameIndex);
    Actions& GetUrl(const std::string& url, const std::string& target);
    // The stack machine of ActionScript 2, enough to call loading methods on new objects.
    Actions& Push(const std::string& value);
    Actions& Push(int32_t value);
    Actions& PushBool(bool value);
    Actions& Pop();
    // getURL with the URL and the target taken from the stack; `loadTarget` makes the target a
    // movie clip's path, `loadVariables` loads variables instead of a movie.
    Actions& GetUrl2(bool loadTarget, bool loadVariables);
    Actions& NewObject();
    Actions& CallMethod();
    // The records followed by the end-of-actions byte.
    std::vector<uint8_t> Bytes() const;

private:
    std::vector<uint8_t> FCode;
};

class SwfWriter {
public:
    SwfWriter(int widthPx, int heightPx, uint8_t frameRate, uint8_t version = 8);

    void SetBackgroundColor(Rgb colour);
    // A shape made of non-overlapping rectangles, all in one colour. Returns its character id.
    uint16_t DefineRectangles(const std::vector<Rect>& rects, Rgb colour);
    // A shape drawn as a closed polygon (points in pixels) in one colour.
    uint16_t DefinePolygon(const std::vector<std::pair<int, int>>& points, Rgb colour);
    // A button whose up, over and down states stack the given characters in order; the
    // last character's outline is also the hit area. Its actions run on release.
    uint16_t DefineButton(const std::vector<uint16_t>& upCharacters,
                          const std::vector<uint16_t>& overCharacters, const Actions& onRelease);
    // Places a character at a depth, replacing whatever stood there; x, y in pixels.
    void PlaceObject(uint16_t characterId, uint16_t depth, int x = 0, int y = 0);
    void RemoveObject(uint16_t depth);
    void DoAction(const Actions& actions);
    void ShowFrame();
    // The whole file, with the end tag and header written.
    std::vector<uint8_t> Finish();

private:
    void Tag(uint16_t code, const std::vector<uint8_t>& body);
    uint16_t DefineShapeRecords(const std::vector<std::vector<std::pair<int, int>>>& polygons,
                                Rgb colour);

    std::vector<uint8_t> FTags;
    int FWidth, FHeight;
    uint8_t FFrameRate, FVersion;
    uint16_t FNextId = 1;
    uint16_t FFrames = 0;
    std::vector<uint16_t> FOccupiedDepths;
};

// Writes a RECT record (twips) to the bit writer and aligns it.
void WriteRect(BitWriter& bits, int xMin, int xMax, int yMin, int yMax);

} // namespace samplebook
