/*
 * Renders a star field as a little-endian raw file built on the TIFF layout. simulatedRaw halves
 * the scene, gets grey samples from starFieldGrey, and describes them in one directory of fixed
 * entries. Each sample is then stored as a 16-bit value. The layout takes two passes: first the
 * sizes of all values longer than four bytes are added up, so the place of the sample strip is
 * known before the directory that points at it is written. put16 and put32 write the low byte
 * first, matching the 'II' mark.
 */
#include "platform/camera/simulated_raw.h"

#include <algorithm>

namespace zeta::platform {
namespace {

// The sample range: grey 0 maps to kBlack, and since 64 per grey step would go past kWhite at the
// top, samples are clamped to it.
constexpr std::uint32_t kBlack = 256;
constexpr std::uint32_t kWhite = 16383;

// The numbers are TIFF field types, and they decide the byte width bytesOf gives each value.
enum Type : std::uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SRational = 10 };

struct Entry {
    std::uint16_t tag;
    Type type;
    std::vector<std::uint32_t> values; // rationals as numerator, denominator pairs
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// An ASCII value ends with a NUL that the count includes, so "SONY" gives 5 values, too long to
// sit in the entry itself.
std::vector<std::uint32_t> text(const std::string& value) {
    std::vector<std::uint32_t> bytes(value.begin(), value.end());
    bytes.push_back(0);
    return bytes;
}

std::vector<std::uint8_t> bytesOf(const Entry& e) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t v : e.values) {
        if (e.type == Byte || e.type == Ascii)
            out.push_back(static_cast<std::uint8_t>(v));
        else if (e.type == Short)
            put16(out, v);
        else
            put32(out, v);
    }
    return out;
}

// A rational is stored as two numbers, so the 18 values at tag 50721 give a count of 9.
std::uint32_t countOf(const Entry& e) {
    const auto n = static_cast<std::uint32_t>(e.values.size());
    return e.type == Rational || e.type == SRational ? n / 2 : n;
}

} // namespace

std::vector<std::uint8_t> simulatedRaw(const StarFieldScene& picture, const SimulatedRawBody& body) {
    // Half the picture's size each way: a raw file costs the simulated link about as much as
    // a few JPEGs, not the ten a full sensor's 16-bit samples would.
    StarFieldScene scene = picture;
    // Integer halving: a 5 x 3 picture gives 2 x 1, and anything below 2 x 2 gives a zero side.
    scene.width = picture.width / 2;
    scene.height = picture.height / 2;
    const std::vector<std::uint8_t> grey = starFieldGrey(scene);
    // An empty grey image yields an empty file rather than a header with no samples behind it.
    if (grey.empty()) return {};
    const auto width = static_cast<std::uint32_t>(scene.width), height = static_cast<std::uint32_t>(scene.height);
    const std::uint32_t one = 10000;
    std::vector<Entry> entries{
        {254, Long, {0}},
        {256, Long, {width}},
        {257, Long, {height}},
        {258, Short, {16}},
        {259, Short, {1}},
        {262, Short, {32803}}, // colour filter array
        {271, Ascii, text(body.make)},
        {272, Ascii, text(body.model)},
        {273, Long, {0}}, // the strip's place, filled in below
        {277, Short, {1}},
        {278, Long, {height}},
        {279, Long, {width * height * 2}},
        {284, Short, {1}},
        {33421, Short, {2, 2}},
        {33422, Byte, {0, 1, 1, 2}},
        {50706, Byte, {1, 4, 0, 0}},
        {50707, Byte, {1, 1, 0, 0}},
        {50708, Ascii, text(body.make + " " + body.model)},
        {50714, Long, {kBlack}},
        {50717, Long, {kWhite}},
        {50721, SRational, {one, one, 0, one, 0, one, 0, one, one, one, 0, one, 0, one, 0, one, one, one}},
        {50728, Rational, {1, 1, 1, 1, 1, 1}},
        {50778, Short, {21}},
    };
    // A CR2 holds its first directory at 16, after the mark "CR", version 2.0.
    std::vector<std::uint8_t> file{'I', 'I', 42, 0};
    // With the CR2 mark, eight bytes ("CR", 2, 0 and four zeros) sit between the header and the
    // directory, which therefore starts at 16.
    const std::uint32_t ifdAt = body.cr2Mark ? 16 : 8;
    put32(file, ifdAt);
    if (body.cr2Mark) file.insert(file.end(), {'C', 'R', 2, 0, 0, 0, 0, 0});
    // Two bytes for the count, 12 per entry and 4 for the next-directory link: 23 entries give
    // 282, so extra values begin at 290, or at 298 with the CR2 mark.
    const auto ifdSize = static_cast<std::uint32_t>(2 + entries.size() * 12 + 4);
    // Values longer than 4 bytes follow the directory, each at an even place; the samples last.
    const std::uint32_t extraAt = ifdAt + ifdSize;
    std::vector<std::vector<std::uint8_t>> values;
    std::uint32_t extraSize = 0;
    for (const Entry& e : entries) {
        values.push_back(bytesOf(e));
        // Odd sizes are rounded up here exactly as the writing loop pads them, so pixelsAt matches
        // where the samples really land.
        if (values.back().size() > 4)
            extraSize += static_cast<std::uint32_t>(values.back().size() + values.back().size() % 2);
    }
    const std::uint32_t pixelsAt = extraAt + extraSize;
    std::vector<std::uint8_t> extra;
    put16(file, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        put16(file, e.tag);
        put16(file, e.type);
        put32(file, countOf(e));
        // Tag 273 gets pixelsAt in place of its placeholder; both are 4 bytes, so the first pass
        // sized it correctly.
        std::vector<std::uint8_t> v = e.tag == 273 ? std::vector<std::uint8_t>{} : values[i];
        if (e.tag == 273) put32(v, pixelsAt);
        // Values of four bytes or fewer sit zero-padded inside the entry; longer ones go into
        // extra and the entry holds their offset.
        if (v.size() <= 4) {
            v.resize(4, 0);
            file.insert(file.end(), v.begin(), v.end());
        } else {
            put32(file, extraAt + static_cast<std::uint32_t>(extra.size()));
            extra.insert(extra.end(), v.begin(), v.end());
            if (extra.size() % 2) extra.push_back(0);
        }
    }
    // A zero link ends the chain after this one directory.
    put32(file, 0);
    file.insert(file.end(), extra.begin(), extra.end());
    file.reserve(file.size() + grey.size() * 2);
    for (const std::uint8_t sample : grey)
        put16(file, std::min(kBlack + sample * 64u, kWhite));
    return file;
}

} // namespace zeta::platform
