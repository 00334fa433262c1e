/*
 * Builds an uncompressed SWF movie in memory. Each define, place, action and frame call turns into
 * one or more tags, which `Tag` appends to `FTags`; buttons and shapes share one character-id
 * counter, so ids rise in the order things are defined. `BitWriter`, `SignedBitsFor`, `WriteRect`
 * and `WriteTranslateMatrix` pack the MSB-first bit fields that RECT, MATRIX and shape records
 * use. `Finish` writes the end tag, then puts the header (stage rectangle, frame rate, frame
 * count) in front of the tags and patches in the total length, so it comes after every other call.
 */
#include "SwfWriter.h"

#include <algorithm>
#include <stdexcept>

namespace samplebook {
namespace {

// Pixels to twips: every pixel coordinate is multiplied by this before encoding, so the 872-pixel
// stage width becomes 17440.
constexpr int kTwips = 20;

// Little-endian, as every multi-byte SWF integer is stored.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// A MATRIX with only a translation. For (0, 0) the field width is 0 and no values follow, so the
// record is 1+1+5 = 7 bits, padded to one byte.
void WriteTranslateMatrix(BitWriter& bits, int xTwips, int yTwips) {
    bits.Bits(0, 1); // no scale
    bits.Bits(0, 1); // no rotation
    int n = (xTwips == 0 && yTwips == 0) ? 0 : SignedBitsFor({xTwips, yTwips});
    bits.Bits(uint32_t(n), 5);
    if (n > 0) {
        bits.SignedBits(xTwips, n);
        bits.SignedBits(yTwips, n);
    }
    bits.Align();
}

} // namespace

// Emits the low `count` bits of `value`, highest first, and starts a new zero byte whenever the
// bit position wraps to 0. For example, Bits(5, 3) on an empty writer gives the byte 0xA0 with
// FBitPos 3.
void BitWriter::Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        if (FBitPos == 0) FBytes.push_back(0);
        if ((value >> i) & 1u) FBytes.back() |= uint8_t(0x80u >> FBitPos);
        FBitPos = (FBitPos + 1) % 8;
    }
}

// Masks the two's-complement form down to `count` bits; -3 in 4 bits is written as 1101.
void BitWriter::SignedBits(int32_t value, int count) {
    Bits(uint32_t(value) & ((count >= 32) ? 0xFFFFFFFFu : ((1u << count) - 1)), count);
}

// The unused low bits of the last byte stay zero. If the position is already 0, nothing changes.
void BitWriter::Align() {
    FBitPos = 0;
}

// Returns at least 1, even for an empty list or all zeros. 17440 needs 16 bits (range
// -32768..32767); -1 needs 1.
int SignedBitsFor(std::initializer_list<int32_t> values) {
    int bits = 1;
    for (int32_t v : values) {
        int n = 1;
        // Smallest n with -2^(n-1) <= v < 2^(n-1).
        while (!(v >= -(int64_t(1) << (n - 1)) && v < (int64_t(1) << (n - 1))))
            ++n;
        bits = std::max(bits, n);
    }
    return bits;
}

// For the stage (0, 17440, 0, 12040) n is 16, so 5 + 4×16 = 69 bits, which take 9 bytes after
// Align.
void WriteRect(BitWriter& bits, int xMin, int xMax, int yMin, int yMax) {
    int n = SignedBitsFor({xMin, xMax, yMin, yMax});
    bits.Bits(uint32_t(n), 5);
    bits.SignedBits(xMin, n);
    bits.SignedBits(xMax, n);
    bits.SignedBits(yMin, n);
    bits.SignedBits(yMax, n);
    bits.Align();
}

// Action codes below 0x80 are a single byte; codes from 0x80 up carry a 16-bit payload length, as
// GotoFrame, GetUrl, Push and GetUrl2 write.
Actions& Actions::Stop() {
    FCode.push_back(0x07);
    return *this;
}

Actions& Actions::Play() {
    FCode.push_back(0x06);
    return *this;
}

Actions& Actions::NextFrame() {
    FCode.push_back(0x04);
    return *this;
}

Actions& Actions::PreviousFrame() {
    FCode.push_back(0x05);
    return *this;
}

Actions& Actions::GotoFrame(uint16_t frameIndex) {
    FCode.push_back(0x81);
    PutU16(FCode, 2);
    PutU16(FCode, frameIndex);
    return *this;
}

// The length counts both strings and their terminators: "FSCommand:fullscreen" and "true" give
// 20+1+4+1 = 26.
Actions& Actions::GetUrl(const std::string& url, const std::string& target) {
    FCode.push_back(0x83);
    PutU16(FCode, uint16_t(url.size() + 1 + target.size() + 1));
    FCode.insert(FCode.end(), url.begin(), url.end());
    FCode.push_back(0);
    FCode.insert(FCode.end(), target.begin(), target.end());
    FCode.push_back(0);
    return *this;
}

// The length includes the type byte, so pushing "abc" gives 1+3+1 = 5.
Actions& Actions::Push(const std::string& value) {
    FCode.push_back(0x96);
    PutU16(FCode, uint16_t(1 + value.size() + 1));
    FCode.push_back(0); // string
    FCode.insert(FCode.end(), value.begin(), value.end());
    FCode.push_back(0);
    return *this;
}

// Type 7 followed by four little-endian bytes, hence length 5.
Actions& Actions::Push(int32_t value) {
    FCode.push_back(0x96);
    PutU16(FCode, 5);
    FCode.push_back(7); // integer
    for (int shift = 0; shift < 32; shift += 8)
        FCode.push_back(uint8_t(uint32_t(value) >> shift));
    return *this;
}

Actions& Actions::PushBool(bool value) {
    FCode.push_back(0x96);
    PutU16(FCode, 2);
    FCode.push_back(5); // boolean
    FCode.push_back(value ? 1 : 0);
    return *this;
}

Actions& Actions::Pop() {
    FCode.push_back(0x17);
    return *this;
}

Actions& Actions::GetUrl2(bool loadTarget, bool loadVariables) {
    FCode.push_back(0x9A);
    PutU16(FCode, 1);
    // As players read it: load-variables in the top bit, target-is-a-clip below it, the send
    // method (none here) in the two lowest bits.
    FCode.push_back(uint8_t((loadVariables ? 0x80 : 0) | (loadTarget ? 0x40 : 0)));
    return *this;
}

Actions& Actions::NewObject() {
    FCode.push_back(0x40);
    return *this;
}

Actions& Actions::CallMethod() {
    FCode.push_back(0x52);
    return *this;
}

// Works on a copy, so FCode never gains the end byte and the same Actions can be emitted again.
std::vector<uint8_t> Actions::Bytes() const {
    std::vector<uint8_t> out = FCode;
    out.push_back(0);
    return out;
}

// The FileAttributes tag must come first, so it is written here before any caller can add tags.
SwfWriter::SwfWriter(int widthPx, int heightPx, uint8_t frameRate, uint8_t version)
    : FWidth(widthPx), FHeight(heightPx), FFrameRate(frameRate), FVersion(version) {
    // FileAttributes: AS1/AS2, network access allowed.
    Tag(69, {0x01, 0x00, 0x00, 0x00});
}

// Short form packs the code into the top 10 bits and the length into the low 6. The background
// colour (code 9, 3 bytes) becomes 579, written as 0x43 0x02. A length of 63 or more sets the low
// bits to 63 and adds a 32-bit length.
void SwfWriter::Tag(uint16_t code, const std::vector<uint8_t>& body) {
    if (body.size() < 0x3F) {
        PutU16(FTags, uint16_t((code << 6) | body.size()));
    } else {
        PutU16(FTags, uint16_t((code << 6) | 0x3F));
        PutU32(FTags, uint32_t(body.size()));
    }
    Append(FTags, body);
}

void SwfWriter::SetBackgroundColor(Rgb colour) {
    Tag(9, {colour.R, colour.G, colour.B});
}

// Writes a DefineShape tag (code 2): id, bounds, one solid fill, no line styles, then one move-to
// plus straight edges per outline. Throws on an empty polygon list or an outline with fewer than
// three points.
uint16_t
SwfWriter::DefineShapeRecords(const std::vector<std::vector<std::pair<int, int>>>& polygons,
                              Rgb colour) {
    if (polygons.empty()) throw std::invalid_argument("a shape needs at least one outline");
    // Starting at the extremes lets the first point set every bound; the bounds are in twips.
    int xMin = INT32_MAX, xMax = INT32_MIN, yMin = INT32_MAX, yMax = INT32_MIN;
    for (const auto& poly : polygons)
        for (auto [x, y] : poly) {
            xMin = std::min(xMin, x * kTwips);
            xMax = std::max(xMax, x * kTwips);
            yMin = std::min(yMin, y * kTwips);
            yMax = std::max(yMax, y * kTwips);
        }

    uint16_t id = FNextId++;
    std::vector<uint8_t> body;
    PutU16(body, id);
    BitWriter bits;
    WriteRect(bits, xMin, xMax, yMin, yMax);
    Append(body, bits.Bytes());

    body.push_back(1);    // one fill style
    body.push_back(0x00); // solid
    body.push_back(colour.R);
    body.push_back(colour.G);
    body.push_back(colour.B);
    body.push_back(0); // no line styles

    // One bit can hold fill index 0 or 1; with zero line-index bits, the line-style field takes no
    // room.
    BitWriter rec;
    rec.Bits(1, 4); // fill index bits
    rec.Bits(0, 4); // line index bits
    bool first = true;
    for (const auto& poly : polygons) {
        if (poly.size() < 3) throw std::invalid_argument("an outline needs three points");
        int x0 = poly[0].first * kTwips, y0 = poly[0].second * kTwips;
        // Style change: move to the first point; the first outline also selects the fill, which
        // the later ones keep. Outlines run clockwise on screen, so the fill lies on their right.
        rec.Bits(0, 1);
        rec.Bits(0, 1);             // new styles
        rec.Bits(0, 1);             // line style
        rec.Bits(first ? 1 : 0, 1); // fill style 1
        rec.Bits(first ? 1 : 0, 1); // fill style 0
        rec.Bits(1, 1);             // move to
        // The move-to uses absolute twips, unlike the edges that follow.
        int mb = SignedBitsFor({x0, y0});
        rec.Bits(uint32_t(mb), 5);
        rec.SignedBits(x0, mb);
        rec.SignedBits(y0, mb);
        if (first) {
            rec.Bits(0, 1); // fill style 0: none
            rec.Bits(1, 1); // fill style 1: the colour
        }
        first = false;
        // The pen position in twips; each edge is stored as a delta from it.
        int cx = x0, cy = y0;
        // The index runs up to poly.size() and wraps to 0, so the last edge closes the outline
        // back to the first point; a rectangle yields four edges.
        for (size_t i = 1; i <= poly.size(); ++i) {
            const auto& p = poly[i % poly.size()];
            int dx = p.first * kTwips - cx, dy = p.second * kTwips - cy;
            cx += dx;
            cy += dy;
            // A zero-length edge is skipped, but the pen has already been updated.
            if (dx == 0 && dy == 0) continue;
            // The width is stored minus 2, with 2 as its minimum. A 110-pixel edge is dx 2200
            // twips, which needs 13 bits and is stored as 11.
            int n = std::max(2, SignedBitsFor({dx, dy}));
            rec.Bits(1, 1); // edge
            rec.Bits(1, 1); // straight
            rec.Bits(uint32_t(n - 2), 4);
            rec.Bits(1, 1); // general line
            rec.SignedBits(dx, n);
            rec.SignedBits(dy, n);
        }
    }
    // A non-edge record with all five flags clear marks the end of the shape.
    rec.Bits(0, 6); // end of shape
    rec.Align();
    Append(body, rec.Bytes());
    Tag(2, body);
    return id;
}

// With y growing downward, top-left, top-right, bottom-right, bottom-left runs clockwise on
// screen, which keeps the fill on the right of each edge.
uint16_t SwfWriter::DefineRectangles(const std::vector<Rect>& rects, Rgb colour) {
    std::vector<std::vector<std::pair<int, int>>> polys;
    for (const Rect& r : rects)
        polys.push_back({{r.X, r.Y},
                         {r.X + r.Width, r.Y},
                         {r.X + r.Width, r.Y + r.Height},
                         {r.X, r.Y + r.Height}});
    return DefineShapeRecords(polys, colour);
}

uint16_t SwfWriter::DefinePolygon(const std::vector<std::pair<int, int>>& points, Rgb colour) {
    return DefineShapeRecords({points}, colour);
}

// Writes a DefineButton2 tag (code 34). The first up character also carries the hit flag.
uint16_t SwfWriter::DefineButton(const std::vector<uint16_t>& upCharacters,
                                 const std::vector<uint16_t>& overCharacters,
                                 const Actions& onRelease) {
    if (upCharacters.empty()) throw std::invalid_argument("a button needs a picture");
    uint16_t id = FNextId++;
    std::vector<uint8_t> body;
    PutU16(body, id);
    body.push_back(0); // not a menu button
    // The action offset is not known until the records are written, so its slot is reserved here
    // and patched below.
    size_t offsetPos = body.size();
    PutU16(body, 0);

    // One button record: state flags, character, depth, an identity matrix (one byte) and a colour
    // transform with no terms (one zero byte).
    auto record = [&](uint8_t states, uint16_t character, uint16_t depth) {
        body.push_back(states);
        PutU16(body, character);
        PutU16(body, depth);
        BitWriter m;
        WriteTranslateMatrix(m, 0, 0);
        Append(body, m.Bytes());
        body.push_back(0); // colour transform without terms
    };
    constexpr uint8_t kUp = 0x01, kOver = 0x02, kDown = 0x04, kHit = 0x08;
    // Depths count on across both lists. The labelled buttons pass {face, text} twice, giving up
    // at depths 1 and 2 (1 is also the hit area) and over/down at depths 3 and 4.
    uint16_t depth = 1;
    for (size_t i = 0; i < upCharacters.size(); ++i)
        record(uint8_t(kUp | (i == 0 ? kHit : 0)), upCharacters[i], depth++);
    for (uint16_t c : overCharacters)
        record(kOver | kDown, c, depth++);
    body.push_back(0); // end of records

    // Measured from the offset field itself, which sits at body offset 3 after the 2-byte id and
    // the flag byte.
    uint16_t actionOffset = uint16_t(body.size() - offsetPos);
    body[offsetPos] = uint8_t(actionOffset & 0xFF);
    body[offsetPos + 1] = uint8_t(actionOffset >> 8);
    // A CondActionSize of 0 marks this as the last condition record.
    PutU16(body, 0);      // the only condition
    body.push_back(0x08); // over-down to over-up: release inside the button
    body.push_back(0x00);
    Append(body, onRelease.Bytes());
    Tag(34, body);
    return id;
}

// PlaceObject2 (code 26) with a new character. An occupied depth is emptied first, because placing
// a character on a taken depth without the move flag is not a replacement.
void SwfWriter::PlaceObject(uint16_t characterId, uint16_t depth, int x, int y) {
    if (std::find(FOccupiedDepths.begin(), FOccupiedDepths.end(), depth) != FOccupiedDepths.end())
        RemoveObject(depth);
    std::vector<uint8_t> body;
    body.push_back(0x06); // has matrix, has character
    PutU16(body, depth);
    PutU16(body, characterId);
    BitWriter m;
    WriteTranslateMatrix(m, x * kTwips, y * kTwips);
    Append(body, m.Bytes());
    Tag(26, body);
    FOccupiedDepths.push_back(depth);
}

// RemoveObject2 (code 28) needs only the depth; the depth is also dropped from the occupied list
// so a later place does not remove it again.
void SwfWriter::RemoveObject(uint16_t depth) {
    std::vector<uint8_t> body;
    PutU16(body, depth);
    Tag(28, body);
    FOccupiedDepths.erase(std::remove(FOccupiedDepths.begin(), FOccupiedDepths.end(), depth),
                          FOccupiedDepths.end());
}

void SwfWriter::DoAction(const Actions& actions) {
    Tag(12, actions.Bytes());
}

// The frame count goes into the header written by Finish.
void SwfWriter::ShowFrame() {
    Tag(1, {});
    ++FFrames;
}

// Layout: "FWS", version, a 4-byte length left as zero until the end, stage RECT, frame rate,
// frame count, then the tags. The length covers the whole file, header included.
std::vector<uint8_t> SwfWriter::Finish() {
    Tag(0, {});
    std::vector<uint8_t> out = {'F', 'W', 'S', FVersion, 0, 0, 0, 0};
    BitWriter frame;
    WriteRect(frame, 0, FWidth * kTwips, 0, FHeight * kTwips);
    Append(out, frame.Bytes());
    // Frame rate 12 is stored as the bytes 0, 12, which is 12.0.
    out.push_back(0); // frame rate, 8.8 fixed point
    out.push_back(FFrameRate);
    PutU16(out, FFrames);
    Append(out, FTags);
    uint32_t length = uint32_t(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = uint8_t(length >> (8 * i));
    return out;
}

} // namespace samplebook
