// The protocol on its own: what real peers send parses the same however the bytes are cut,
// every kind of bad stream is refused with its reason and nothing half-read comes out,
// records written out read back the same, and names map both ways.

#include "indigo/indigo_property.h"
#include "indigo/wire/indigo_base64.h"
#include "indigo/wire/indigo_name_map.h"
#include "indigo/wire/indigo_wire_codes.h"
#include "indigo/wire/indigo_xml_parser.h"
#include "indigo/wire/indigo_xml_plain.h"
#include "indigo/wire/indigo_xml_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace zeta::indigo::wire;

namespace {

// Exercises the wire layer through small helpers: parse drives an XmlStreamParser over an input
// cut into chosen pieces and collects each delivered WireMessage with the final ok flag and error
// text, while summary flattens a message so two parses can be compared as strings. Most parser
// tests build tables of inputs and check that whole, byte-at-a-time and randomly cut feeds deliver
// identical summaries, or fail with the same reason after delivering only the messages before the
// fault. Separate tests check the base64 decoder's fast path against single-character feeding, the
// encoder against a three-byte reference, number reading and writing, writer output read back
// through parse, and the name tables in both directions.
struct Parsed {
    std::vector<WireMessage> messages;
    bool ok = true;
    std::string error;
};

// Feeds the input in pieces of the given sizes (cycled); 0 means all at once.
Parsed parse(const std::string& input, std::vector<std::size_t> pieces = {0}, ParserLimits limits = {}) {
    Parsed parsed;
    // Each message is moved out of the parser's reference into the result vector, so the parser's
    // own copy is not relied on after the callback returns.
    XmlStreamParser parser([&](WireMessage& m) { parsed.messages.push_back(std::move(m)); }, limits);
    std::size_t at = 0;
    std::size_t k = 0;
    while (at < input.size() && parsed.ok) {
        // The modulo makes a short pieces list repeat, so {7} means sevens all the way through.
        std::size_t size = pieces[k++ % pieces.size()];
        // A size of 0 takes the rest of the input, and a size that would run past the end is cut
        // to what remains.
        if (size == 0 || at + size > input.size()) size = input.size() - at;
        parsed.ok = parser.feed(input.data() + at, size);
        at += size;
    }
    // Skipped after a failed feed, so the error from that feed is not overwritten by one from
    // finish.
    if (parsed.ok) parsed.ok = parser.finish();
    parsed.error = parser.error();
    return parsed;
}

// Everything a message carries, as one text, to compare parses of the same input.
std::string summary(const WireMessage& m) {
    std::ostringstream out;
    out << static_cast<int>(m.kind) << '|' << m.type << '|' << m.device << '|' << m.name << '|' << m.label << '|'
        << m.group << '|' << m.message << '|' << m.version << '|' << (m.state ? static_cast<int>(*m.state) : -1) << '|'
        << m.perm << '|' << m.rule << '|' << m.blobMode << '|' << m.invalid;
    for (const WireItem& i : m.items) {
        out << "[" << i.name << '|' << i.label << '|' << i.text << '|' << i.format << '|' << i.value << '|' << i.min
            << '|' << i.max << '|' << i.step << '|' << i.hasMin << i.hasMax << i.hasStep << '|' << i.on << '|'
            << i.light << '|' << std::string(i.bytes.begin(), i.bytes.end()) << '|' << i.url << "]";
    }
    return out.str();
}

// Uses the library encoder, so the test inputs carry exactly what a writer using appendBase64
// would send.
std::string base64(const std::string& bytes) {
    std::string out;
    appendBase64(out, bytes.data(), bytes.size());
    return out;
}

// Base64 wrapped at 72 columns and indented, as drivers write it on a pipe.
std::string wrapped(const std::string& encoded) {
    std::string out = "\n";
    for (std::size_t i = 0; i < encoded.size(); i += 72)
        out += encoded.substr(i, 72) + "\n";
    return out + "  ";
}

// Double quotes, values on their own lines between newlines and indentation, and a timeout and
// timestamp the checks never look at, so the parser must trim switch text and accept attributes it
// does not use.
const std::string kConnectionDef =
    "<defSwitchVector device=\"CCD Simulator\" name=\"CONNECTION\" label=\"Connection\" group=\"Main Control\" "
    "state=\"Idle\" perm=\"rw\" rule=\"OneOfMany\" timeout=\"60\" timestamp=\"2026-12-10T12:18:21\">\n"
    "    <defSwitch name=\"CONNECT\" label=\"Connect\">\nOff\n    </defSwitch>\n"
    "    <defSwitch name=\"DISCONNECT\" label=\"Disconnect\">\nOn\n    </defSwitch>\n</defSwitchVector>\n";

// Single quotes, one attribute per line, the closing > on its own line, and an XML declaration
// before the element, so two copies in a row put a declaration between messages.
const std::string kDriverSet =
    "<?xml version='1.0'?>\n<setNumberVector\n  device='Filter Simulator'\n  name='FILTER_SLOT'\n  state='Ok'\n"
    "  timeout='60'\n  timestamp='2026-12-10T12:23:48'\n>\n  <oneNumber name='FILTER_SLOT_VALUE'>\n      4\n  "
    "</oneNumber>\n"
    "</setNumberVector>\n";

// A label for SCOPED_TRACE, the input, and a check run on the messages that a whole-input parse
// delivers.
struct ParseCase {
    const char* what;
    std::string input;
    std::function<void(const std::vector<WireMessage>&)> check;
};

std::vector<ParseCase> peerCases() {
    // The BLOB payload starts with a padded text line and ends with 37 bytes of value 1, so it is
    // not all printable text and its size is not a multiple of three.
    const std::string fits = "SIMPLE  =                    T" + std::string(50, ' ') + std::string(37, '\x01');
    return {
        {"indiserver's double-quoted definition", kConnectionDef,
         [](const std::vector<WireMessage>& m) {
             ASSERT_EQ(m.size(), 1u);
             EXPECT_EQ(m[0].kind, MessageKind::Define);
             EXPECT_EQ(m[0].type, INDIGO_SWITCH_VECTOR);
             EXPECT_EQ(m[0].device, "CCD Simulator");
             EXPECT_EQ(m[0].group, "Main Control");
             EXPECT_EQ(m[0].perm, INDIGO_RW_PERM);
             EXPECT_EQ(m[0].rule, INDIGO_ONE_OF_MANY_RULE);
             ASSERT_EQ(m[0].items.size(), 2u);
             // The item text is "\nOff\n", so it reads as off only once the surrounding white
             // space is trimmed.
             EXPECT_FALSE(m[0].items[0].on);
             EXPECT_TRUE(m[0].items[1].on);
             EXPECT_EQ(m[0].items[1].label, "Disconnect");
         }},
        {"a driver's single quotes, one attribute a line, a declaration before each message", kDriverSet + kDriverSet,
         [](const std::vector<WireMessage>& m) {
             // Both copies come out, so the declaration before the second message is read past
             // like the first one.
             ASSERT_EQ(m.size(), 2u);
             for (const WireMessage& message : m) {
                 EXPECT_EQ(message.kind, MessageKind::Set);
                 // state is optional, so this compares the optional held by the message against
                 // the plain value.
                 EXPECT_EQ(message.state, INDIGO_OK_STATE);
                 ASSERT_EQ(message.items.size(), 1u);
                 EXPECT_EQ(message.items[0].value, 4);
                 // oneNumber carries no min attribute here, so hasMin stays false. It must not
                 // default to true with a zero min.
                 EXPECT_FALSE(message.items[0].hasMin);
             }
         }},
        {"white space around values, a number definition with its range",
         "<defNumberVector device=\"CCD Simulator\" name=\"CCD_EXPOSURE\" label=\"Expose\" group=\"Main Control\" "
         "state=\"Idle\" perm=\"rw\" timeout=\"60\">\n    <defNumber name=\"CCD_EXPOSURE_VALUE\" label=\"Duration "
         "(s)\" "
         "format=\"%5.2f\" min=\"0.010000000000000000208\" max=\"3600\" step=\"1\">\n1\n    "
         "</defNumber>\n</defNumberVector>\n"
         "<defTextVector device=\"D\" name=\"T\" state=\"Ok\" perm=\"ro\"><defText name=\"A\">\n   spaced text  "
         "\n</defText>"
         "</defTextVector>",
         [](const std::vector<WireMessage>& m) {
             ASSERT_EQ(m.size(), 2u);
             const WireItem& item = m[0].items.at(0);
             EXPECT_EQ(item.value, 1);
             EXPECT_EQ(item.format, "%5.2f");
             // The long decimal in the input rounds to the same double as 0.01, hence the
             // DOUBLE_EQ comparison.
             EXPECT_DOUBLE_EQ(item.min, 0.01);
             EXPECT_EQ(item.max, 3600);
             EXPECT_TRUE(item.hasMin && item.hasMax && item.hasStep);
             // The raw text is "\n   spaced text  \n", so leading and trailing white space,
             // newlines included, is trimmed while the inner space stays.
             EXPECT_EQ(m[1].items.at(0).text, "spaced text");
             EXPECT_EQ(m[1].perm, INDIGO_RO_PERM);
         }},
        {"a BLOB on one line, with len",
         "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\" timeout=\"60\">\n    <oneBLOB "
         "name=\"CCD1\" size=\"" +
             std::to_string(fits.size()) + "\" format=\".fits\" len=\"" + std::to_string(fits.size()) + "\">\n" +
             base64(fits) + "\n    </oneBLOB>\n</setBLOBVector>\n",
         [fits](const std::vector<WireMessage>& m) {
             ASSERT_EQ(m.size(), 1u);
             const WireItem& blob = m[0].items.at(0);
             // The decoded bytes must match the payload exactly, with len and size both equal to
             // its length.
             EXPECT_EQ(std::string(blob.bytes.begin(), blob.bytes.end()), fits);
             EXPECT_EQ(blob.format, ".fits");
         }},
        {"a BLOB from a driver: enclen and 72 columns",
         "<?xml version='1.0'?>\n<setBLOBVector\n  device='CCD Simulator'\n  name='CCD1'\n  state='Ok'\n>\n  "
         "<oneBLOB\n    "
         "name='CCD1'\n    size='" +
             std::to_string(fits.size()) + "'\n    enclen='" + std::to_string(base64(fits).size()) +
             "'\n    format='.fits'>" + wrapped(base64(fits)) + "</oneBLOB>\n</setBLOBVector>\n",
         [fits](const std::vector<WireMessage>& m) {
             // Same payload declared by enclen instead of len and wrapped by the wrapped helper,
             // so line breaks and indentation must not count against enclen.
             ASSERT_EQ(m.size(), 1u);
             EXPECT_EQ(std::string(m[0].items.at(0).bytes.begin(), m[0].items.at(0).bytes.end()), fits);
         }},
        {"decoded bytes past len are cut to len",
         "<setBLOBVector device=\"C\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"2629440\" "
         "format=\".fits.fz\" "
         "len=\"5\">" +
             base64("fpack" + std::string(16, '\0')) + "</oneBLOB></setBLOBVector>",
         [](const std::vector<WireMessage>& m) {
             ASSERT_EQ(m.size(), 1u);
             // Decoding gives 21 bytes and len says 5, so only the first five remain. size claims
             // far more than the data holds, yet the parse succeeds, so here the data is held to
             // len rather than size.
             EXPECT_EQ(std::string(m[0].items.at(0).bytes.begin(), m[0].items.at(0).bytes.end()), "fpack");
         }},
        {"a set that changes a range, with a message",
         "<setNumberVector device=\"CCD Simulator\" name=\"CCD_FRAME\" state=\"Idle\" timeout=\"60\" "
         "message=\"Focuser moved 1500 steps outward\">\n    <oneNumber name=\"X\" min=\"0\" max=\"1279\" "
         "step=\"0\">\n0\n"
         "    </oneNumber>\n</setNumberVector>\n",
         [](const std::vector<WireMessage>& m) {
             ASSERT_EQ(m.size(), 1u);
             EXPECT_EQ(m[0].message, "Focuser moved 1500 steps outward");
             const WireItem& x = m[0].items.at(0);
             // step="0" still sets hasStep, so a present zero is kept apart from an absent
             // attribute.
             EXPECT_TRUE(x.hasMin && x.hasMax && x.hasStep);
             EXPECT_EQ(x.max, 1279);
         }},
        {"a definition sent twice comes out twice", kConnectionDef + kConnectionDef,
         [](const std::vector<WireMessage>& m) {
             // No de-duplication: a repeated definition is delivered each time it arrives.
             EXPECT_EQ(m.size(), 2u);
         }},
        {"a new relayed by the server, a write-only property, a light without permission",
         "<newNumberVector device=\"Filter Simulator\" name=\"FILTER_SLOT\">\n    <oneNumber "
         "name=\"FILTER_SLOT_VALUE\">\n2\n"
         "    </oneNumber>\n</newNumberVector>\n"
         "<defSwitchVector device=\"CCD Simulator\" name=\"CCD_COOLER\" state=\"Idle\" perm=\"wo\" rule=\"OneOfMany\">"
         "<defSwitch name=\"COOLER_ON\">Off</defSwitch></defSwitchVector>"
         "<defLightVector device=\"W\" name=\"L\" state=\"Alert\"><defLight "
         "name=\"A\">Busy</defLight></defLightVector>",
         [](const std::vector<WireMessage>& m) {
             ASSERT_EQ(m.size(), 3u);
             EXPECT_EQ(m[0].kind, MessageKind::New);
             EXPECT_EQ(m[0].items.at(0).value, 2);
             // wo is read as write-only, the third perm value besides rw and ro.
             EXPECT_EQ(m[1].perm, INDIGO_WO_PERM);
             // A light vector has no perm attribute and reads as read-only.
             EXPECT_EQ(m[2].perm, INDIGO_RO_PERM);
             // Light item text such as Busy maps onto the same state values the vector state uses.
             EXPECT_EQ(m[2].items.at(0).light, INDIGO_BUSY_STATE);
         }},
        {"sexagesimal and exponent numbers; one that is neither is marked invalid",
         "<newNumberVector device=\"T\" name=\"EQ\"><oneNumber name=\"RA\">12:30:00</oneNumber><oneNumber "
         "name=\"H\">12:30"
         "</oneNumber><oneNumber name=\"DEC\">-0:30:00</oneNumber><oneNumber "
         "name=\"E\">1e1</oneNumber></newNumberVector>"
         "<newNumberVector device=\"T\" name=\"EQ\"><oneNumber name=\"RA\">10 15 30</oneNumber></newNumberVector>",
         [](const std::vector<WireMessage>& m) {
             ASSERT_EQ(m.size(), 2u);
             // An empty invalid text marks a message whose contents were all usable.
             EXPECT_EQ(m[0].invalid, "");
             // 12:30:00 is 12 + 30/60 = 12.5, and the two-field 12:30 gives the same value.
             EXPECT_EQ(m[0].items.at(0).value, 12.5);
             EXPECT_EQ(m[0].items.at(1).value, 12.5);
             // The leading minus applies to the whole value: -(0 + 30/60) = -0.5, not 0 - 0.5 on
             // the minutes alone.
             EXPECT_EQ(m[0].items.at(2).value, -0.5);
             EXPECT_EQ(m[0].items.at(3).value, 10);
             // Space-separated fields are not read as sexagesimal. The message still comes out
             // with its invalid text set, and the stream goes on.
             EXPECT_THAT(m[1].invalid, testing::HasSubstr("not a number"));
         }},
        {"messages, deletes, requests and BLOB modes",
         "<message device=\"Filter Simulator\" timestamp=\"2026-12-10T12:19:33\" message=\"[INFO] Setting current "
         "filter to slot 3\"/>"
         "<delProperty device=\"Focuser Simulator\" name=\"FOCUS_MOTION\"/><delProperty device=\"Filter Simulator\"/>"
         "<getProperties version='1.7' device='Telescope Simulator' name='EQUATORIAL_EOD_COORD'/>"
         "<enableBLOB device='CCD Simulator' name='CCD1'>Also</enableBLOB><enableBLOB>Sometimes</enableBLOB>",
         [](const std::vector<WireMessage>& m) {
             // One message element, two deletes, one getProperties and two enableBLOBs make six.
             ASSERT_EQ(m.size(), 6u);
             EXPECT_EQ(m[0].kind, MessageKind::Message);
             EXPECT_EQ(m[0].message, "[INFO] Setting current filter to slot 3");
             EXPECT_EQ(m[1].kind, MessageKind::Delete);
             EXPECT_EQ(m[1].name, "FOCUS_MOTION");
             // A delete without a name arrives with an empty name, the form used for every
             // property of the device.
             EXPECT_EQ(m[2].name, "");
             EXPECT_EQ(m[3].kind, MessageKind::GetProperties);
             EXPECT_EQ(m[3].version, "1.7");
             EXPECT_EQ(m[3].name, "EQUATORIAL_EOD_COORD");
             EXPECT_EQ(m[4].blobMode, "Also");
             // An unknown mode does not stop the stream. The second enableBLOB, which also has no
             // device or name, comes out marked invalid.
             EXPECT_THAT(m[5].invalid, testing::HasSubstr("unknown BLOB mode"));
         }},
        {"unknown elements are read past; a BLOB by URL carries no bytes",
         "<bogus a=\"1\"><deeper>text</deeper></bogus>\n<setBLOBVector device=\"Z\" name=\"CCD_IMAGE\" state=\"Ok\">"
         "<oneBLOB name=\"IMAGE\" format=\".fits\" size=\"100\" url=\"http://127.0.0.1:7624/blob/1-2.fits\"/>"
         "<unknownChild/></setBLOBVector>",
         [](const std::vector<WireMessage>& m) {
             // The whole bogus element, with its nested child and text, gives no message, and
             // unknownChild inside the vector adds no item.
             ASSERT_EQ(m.size(), 1u);
             EXPECT_EQ(m[0].items.size(), 1u);
             EXPECT_EQ(m[0].items.at(0).url, "http://127.0.0.1:7624/blob/1-2.fits");
             // A URL item carries only the URL, and its byte buffer stays empty.
             EXPECT_TRUE(m[0].items.at(0).bytes.empty());
         }},
        {"well formed but unusable: unknown state, a switch neither On nor Off, no device",
         "<setSwitchVector device=\"D\" name=\"S\" state=\"Maybe\"><oneSwitch "
         "name=\"A\">On</oneSwitch></setSwitchVector>"
         "<setSwitchVector device=\"D\" name=\"S\"><oneSwitch name=\"A\">Yes</oneSwitch></setSwitchVector>"
         "<setSwitchVector name=\"S\"><oneSwitch name=\"A\">On</oneSwitch></setSwitchVector>",
         [](const std::vector<WireMessage>& m) {
             // All three are well-formed XML, so each is delivered with its reason in invalid
             // instead of failing the stream.
             ASSERT_EQ(m.size(), 3u);
             EXPECT_THAT(m[0].invalid, testing::HasSubstr("unknown state"));
             EXPECT_THAT(m[1].invalid, testing::HasSubstr("neither On nor Off"));
             EXPECT_THAT(m[2].invalid, testing::HasSubstr("without a device"));
         }},
    };
}

// A fixed seed makes the random cut sizes the same on every run, so a failure can be reproduced.
TEST(WireParser, WhatPeersSendParsesTheSameHoweverTheBytesAreCut) {
    std::mt19937 random(12345);
    for (const ParseCase& c : peerCases()) {
        SCOPED_TRACE(c.what);
        // The whole-input parse is the reference. It must succeed and pass the case's own check
        // before the cut parses are compared with it.
        const Parsed whole = parse(c.input);
        ASSERT_TRUE(whole.ok) << whole.error;
        c.check(whole.messages);
        std::vector<std::size_t> randomPieces;
        for (int i = 0; i < 64; ++i)
            randomPieces.push_back(1 + random() % 97);
        for (const std::vector<std::size_t>& pieces :
             {std::vector<std::size_t>{1}, std::vector<std::size_t>{7}, randomPieces}) {
            const Parsed cut = parse(c.input, pieces);
            ASSERT_TRUE(cut.ok) << cut.error;
            // The count must match before index-by-index comparison, or a lost or split message
            // could go unnoticed.
            ASSERT_EQ(cut.messages.size(), whole.messages.size());
            for (std::size_t i = 0; i < whole.messages.size(); ++i)
                EXPECT_EQ(summary(cut.messages[i]), summary(whole.messages[i]));
        }
    }
}

TEST(WireParser, ABlobOfManyMegabytesStreamsThroughWithoutTrippingTheTagLimit) {
    // 3 << 20 is 3145728 bytes, which encodes to 4194304 base64 characters, 64 times the pending
    // limit set below.
    const std::string bytes(3 << 20, 'z');
    const std::string input = "<setBLOBVector device=\"C\" name=\"B\" state=\"Ok\"><oneBLOB name=\"B\" size=\"" +
                              std::to_string(bytes.size()) + "\" format=\".bin\">" + base64(bytes) +
                              "</oneBLOB></setBLOBVector>";
    ParserLimits limits;
    // 64 << 10 is 65536 bytes. This bounds buffered tag and attribute text, and the BLOB body must
    // stream past it.
    limits.maxPendingBytes = 64 << 10;
    // Feeding in 65536-byte pieces means each piece alone fills the pending limit while the BLOB
    // is being decoded.
    const Parsed parsed = parse(input, {65536}, limits);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.messages.size(), 1u);
    EXPECT_EQ(parsed.messages[0].items.at(0).bytes.size(), bytes.size());
}

// A BLOB holds what it declares: data past that (beyond a little padding, which peers add to
// compressed data and which is cut off) is refused as it comes, not decoded up to the limit
// of a whole message first.
TEST(WireParser, BlobDataBeyondItsDeclaredSizeIsRefusedAsItComes) {
    // Builds a newBLOBVector with the given oneBLOB attributes around the encoding of data.
    const auto blob = [](const std::string& attributes, const std::string& data) {
        return "<newBLOBVector device=\"C\" name=\"B\"><oneBLOB name=\"B\" format=\".bin\" " + attributes + ">" +
               base64(data) + "</oneBLOB></newBLOBVector>";
    };
    // 150 bytes against a declared 100: the 50 extra bytes count as padding and are cut, leaving
    // 100.
    const Parsed padded = parse(blob("size=\"100\"", std::string(100, 'a') + std::string(50, 'p')));
    ASSERT_TRUE(padded.ok) << padded.error;
    EXPECT_EQ(padded.messages.at(0).items.at(0).bytes.size(), 100u);

    // 8 << 20 is 8388608 bytes, far past any declared size here. The parser must stop long before
    // reaching its end.
    const std::string flood(8 << 20, 'z');
    // Three ways to declare the size: size alone, size with len, and enclen alone. 136 base64
    // characters stand for 136 / 4 * 3 = 102 bytes.
    for (const char* attributes : {"size=\"100\"", "size=\"100\" len=\"100\"", "enclen=\"136\""}) {
        SCOPED_TRACE(attributes);
        const std::string input = blob(attributes, flood);
        // Default limits. The callback records a failure if the flooded message is ever delivered
        // whole.
        XmlStreamParser parser([](WireMessage&) { ADD_FAILURE() << "the message came out"; });
        std::size_t fed = 0;
        bool ok = true;
        while (ok && fed < input.size()) {
            // Pieces of 16384 bytes, the last one cut to what remains.
            const std::size_t piece = std::min<std::size_t>(16 << 10, input.size() - fed);
            ok = parser.feed(input.data() + fed, piece);
            fed += piece;
        }
        EXPECT_FALSE(ok);
        EXPECT_THAT(parser.error(), testing::HasSubstr("beyond its declared size"));
        // 128 << 10 is 131072 bytes, eight pieces of 16 KiB, so the refusal must come within a few
        // pieces after the declared size plus padding.
        EXPECT_LT(fed, std::size_t{128} << 10) << "refused once the padding was passed";
    }
}

// The buffer of a large BLOB goes back after its message; a peer whose frames we read keeps
// it for the next frame.
TEST(WireParser, ALargeBlobBufferIsGivenBackAfterItsMessageUnlessFramesFollow) {
    // 4 << 20 is 4194304 bytes, large enough that keeping its buffer is measurable against the
    // default spare limit.
    const std::string bytes(4 << 20, 'f');
    const std::string input = "<newBLOBVector device=\"C\" name=\"B\"><oneBLOB name=\"B\" size=\"" +
                              std::to_string(bytes.size()) + "\" format=\".bin\">" + base64(bytes) +
                              "</oneBLOB></newBLOBVector><message device=\"C\" message=\"after\"/>";
    for (const bool framePeer : {false, true}) {
        SCOPED_TRACE(framePeer);
        std::size_t received = 0;
        // Adds the byte count of the first item of each message, so the trailing message element,
        // which has no items, adds nothing.
        XmlStreamParser parser([&](WireMessage& m) { received += m.items.empty() ? 0 : m.items[0].bytes.size(); },
                               framePeer ? framePeerLimits() : ParserLimits{});
        // Both messages are complete in the input, so no finish call is needed to get them out.
        ASSERT_TRUE(parser.feed(input.data(), input.size())) << parser.error();
        EXPECT_EQ(received, bytes.size());
        if (framePeer)
            EXPECT_GE(parser.spareBytes(), bytes.size());
        else
            EXPECT_LE(parser.spareBytes(), ParserLimits{}.maxSpareBytes);
    }
}

// A receiver that keeps each frame's buffer and gives the one it held back with the message,
// as the mirror does: the next frame is decoded into a buffer that holds an older, larger or
// smaller one, and must come out exactly, neither padded nor cut by what was there.
TEST(WireParser, FramesOneAfterAnotherComeOutWholeInTheBufferTheLastOneGaveBack) {
    std::mt19937 random(7);
    std::string input;
    std::vector<std::string> sent;
    // Sizes go up, down, to zero and back up, so each frame lands in a buffer left by a larger, a
    // smaller or an empty predecessor.
    for (std::size_t size : {70000u, 1000u, 0u, 150000u, 3u, 150000u, 20000u}) {
        std::string bytes(size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        sent.push_back(bytes);
        input += "<setBLOBVector device=\"C\" name=\"B\"><oneBLOB name=\"B\" size=\"" + std::to_string(size) +
                 "\" format=\".bin\">" + base64(bytes) + "</oneBLOB></setBLOBVector>\n";
    }
    // One feed for the whole input, an odd 4093 that does not align with base64 groups of four,
    // and 64 KiB.
    for (std::size_t piece : {std::size_t{0}, std::size_t{4093}, std::size_t{65536}}) {
        SCOPED_TRACE(piece);
        BlobBytes held;
        std::vector<std::string> received;
        XmlStreamParser parser(
            [&](WireMessage& m) {
                ASSERT_EQ(m.items.size(), 1u);
                // After the swap, held owns this frame's bytes and the message holds the previous
                // frame's buffer. That older buffer is what goes back with the message, and the
                // next frame may be decoded into it.
                held.swap(m.items[0].bytes);
                // Copies out now, because held is swapped again on the next frame.
                received.emplace_back(held.begin(), held.end());
            },
            {});
        bool ok = true;
        // A piece of 0 steps by the whole input, so the loop runs once.
        for (std::size_t at = 0; at < input.size() && ok; at += piece == 0 ? input.size() : piece)
            ok = parser.feed(input.data() + at, std::min(input.size() - at, piece == 0 ? input.size() : piece));
        // finish runs only if every feed succeeded. The input ends after a newline between
        // messages, so finish must succeed.
        ASSERT_TRUE(ok && parser.finish()) << parser.error();
        // The frames must arrive in order with exact lengths, so a reused buffer must not pad a
        // frame or cut it short.
        EXPECT_EQ(received, sent);
    }
}

// reason is a substring expected in the parser's error text.
struct BadCase {
    const char* what;
    std::string input;
    const char* reason;
};

TEST(WireParser, ABadStreamStopsWithItsReasonAndNothingHalfReadComesOut) {
    ParserLimits limits;
    // Small limits let each over-limit case stay short: 4096 bytes of pending tag, 256 of text,
    // 1000 of BLOB and 8 items.
    limits.maxPendingBytes = 4096;
    limits.maxTextBytes = 256;
    limits.maxBlobBytes = 1000;
    limits.maxItems = 8;
    const std::string good = "<message device=\"D\" message=\"before\"/>\n";
    const auto blob = [](const std::string& attributes, const std::string& data) {
        return "<setBLOBVector device=\"C\" name=\"B\" state=\"Ok\"><oneBLOB name=\"B\" " + attributes + ">" + data +
               "</oneBLOB></setBLOBVector>";
    };
    // Nine switches against maxItems of 8, one more than allowed.
    std::string manyItems = "<defSwitchVector device=\"D\" name=\"S\" state=\"Idle\" perm=\"rw\" rule=\"AnyOfMany\">";
    for (int i = 0; i < 9; ++i)
        manyItems += "<defSwitch name=\"I" + std::to_string(i) + "\">Off</defSwitch>";
    manyItems += "</defSwitchVector>";
    // Each case sits between two good messages, except for the two cut-short cases, where nothing
    // may follow.
    const std::vector<BadCase> cases = {
        {"malformed XML", "<<<not xml>>>", "malformed XML"},
        {"a closing tag that does not match", "<message device=\"D\"></mess>", "malformed XML"},
        {"base64 with a character outside its alphabet", blob("size=\"3\"", "QU*D"), "not base64"},
        {"base64 cut short", blob("size=\"3\"", "QUJ"), "cut short"},
        {"data after the padding", blob("size=\"1\"", "QQ==QUJD"), "not base64"},
        {"BLOB shorter than its len", blob("size=\"100\" len=\"100\"", "QUJD"),
         "holds 3 bytes where its size says 100"},
        {"BLOB shorter than its size", blob("size=\"4\"", "QUJD"), "holds 3 bytes where its size says 4"},
        {"enclen that disagrees with the data", blob("size=\"3\" enclen=\"8\"", "QUJD"), "enclen says 8"},
        {"a size that is not a count", blob("size=\"-3\"", "QUJD"), "not a byte count"},
        {"a declared BLOB over the limit", blob("size=\"5000\"", ""), "over the limit"},
        {"the largest size a count can say", blob("len=\"9223372036854775807\"", "QUJD"), "over the limit"},
        {"BLOB data over the limit", blob("", std::string(2000, 'A')), "over the limit"},
        {"item text over the limit",
         "<defTextVector device=\"D\" name=\"T\"><defText name=\"A\">" + std::string(300, 'x') +
             "</defText></defTextVector>",
         "element text over"},
        {"a tag over the limit", "<message device=\"D\" message=\"" + std::string(10000, 'm') + "\"/>",
         "tag or attribute over"},
        {"too many items", manyItems, "more than 8 items"},
        {"a DOCTYPE with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]>"
         "<message device=\"&lol2;\"/>",
         "DOCTYPE"},
        {"elements nested too deep", "<a><b><c><d><e/></d></c></b></a>", "nested too deep"},
        {"the stream ends inside a message",
         "<setNumberVector device=\"D\" name=\"N\" state=\"Ok\"><oneNumber name=\"X\">1", "middle of a message"},
        {"the stream ends inside a tag", "<setNumberVector device=\"D\" na", "middle of a message"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            // A cut-short case is tested without the trailing good message, so its failure comes
            // from finish when the stream ends, not from the next message's bytes.
            const bool endsInside = std::string(c.reason) == "middle of a message";
            // Single-byte and five-byte pieces move the fault across feed boundaries, so the
            // refusal must not depend on where a feed ends.
            const Parsed parsed = parse(good + c.input + (endsInside ? "" : good), {piece}, limits);
            EXPECT_FALSE(parsed.ok);
            EXPECT_THAT(parsed.error, testing::HasSubstr(c.reason));
            // Only the leading good message may come out. The faulty message and everything after
            // it must never reach the callback.
            ASSERT_EQ(parsed.messages.size(), 1u) << "only the message before the fault";
            EXPECT_EQ(parsed.messages[0].message, "before");
        }
    }
}

TEST(WireParser, AStreamThatEndsBetweenMessagesEndsCleanly) {
    for (const std::string& input :
         std::vector<std::string>{"", "\n  \n", kConnectionDef + "\n", "<?xml version='1.0'?>\n"}) {
        const Parsed parsed = parse(input);
        EXPECT_TRUE(parsed.ok) << parsed.error;
    }
}

// Small messages mostly go around the XML parser (indigo_xml_plain.h). Whatever the shape,
// a message must come out as the parser alone gives it: fed all at once, the plain way takes
// what it can; fed a byte at a time, no message is ever whole in one piece and the parser
// reads them all.
TEST(WireParser, ThePlainWayReadsAsTheParserDoesAndLeavesItTheRest) {
    ParserLimits limits;
    // Limits small enough that several of the cases below sit on the edge of what the plain reader
    // and the parser each accept.
    limits.maxPendingBytes = 200;
    limits.maxTextBytes = 64;
    limits.maxItems = 2;
    // A complete small update, used as a neighbour before or after each case.
    const std::string set = "<setNumberVector device=\"D\" name=\"N\" state=\"Ok\"><oneNumber name=\"X\">1</oneNumber>"
                            "</setNumberVector>";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"indiserver's layout", "<setNumberVector device=\"Bench Driver\" name=\"VALUE\" state=\"Ok\">\n    "
                                "<oneNumber name=\"X\">\n1\n    </oneNumber>\n</setNumberVector>\n"},
        {"tabs and newlines in values read as spaces",
         "<message device='D' message='a\tb\nc'/><setTextVector device=\"D\" name=\"T\"><oneText name=\"A\" "
         "label=\"x\ny\">t\tu\nv</oneText></setTextVector>"},
        {"white space around = and before the end", "<setSwitchVector device = 'D'\n name\t=\"S\" ><oneSwitch "
                                                    "name='A' >On</oneSwitch ></setSwitchVector\n>"},
        {"names with every name character", "<a:b-c.d_1 e:f-g.h_2=\"1\"><x.y/></a:b-c.d_1>"},
        {"> and ]] in values, > in text",
         "<message device='D' message='a>b]]>c'/><message device='D'>a > b]]</message>"},
        {"a reference", "<message device='D' message='a &amp; &#65;'/>"},
        {"a carriage return", "<message device='D'\r\n message='x'/>"},
        {"UTF-8", "<message device='D' message='10 \xc2\xb0'/>"},
        {"a declaration first", "<?xml version='1.0'?>" + set},
        {"a comment inside", "<setNumberVector device=\"D\" name=\"N\"><!-- c --><oneNumber name=\"X\">1</oneNumber>"
                             "</setNumberVector>"},
        {"CDATA", "<message device='D'><![CDATA[x]]></message>"},
        {"an element inside an item", "<setTextVector device='D' name='T'><oneText name='A'><b>x</b></oneText>"
                                      "</setTextVector>"},
        {"a BLOB", "<setBLOBVector device='C' name='B'><oneBLOB name='B' size='3' format='.x'>QUJD</oneBLOB>"
                   "</setBLOBVector>"},
        {"a BLOB definition", "<defBLOBVector device='C' name='B' perm='ro'><defBLOB name='B'/></defBLOBVector>"},
        {"items over the limit", "<setNumberVector device='D' name='N'><oneNumber name='A'>1</oneNumber><oneNumber "
                                 "name='B'>2</oneNumber><oneNumber name='C'>3</oneNumber></setNumberVector>"},
        {"text over the limit",
         "<setTextVector device='D' name='T'><oneText name='A'>" + std::string(65, 't') + "</oneText></setTextVector>"},
        {"a tag at the limit", "<message device='D' message='" + std::string(200 - 30, 'm') + "'/>"},
        {"a tag over the limit", "<message device='D' message='" + std::string(200 - 29, 'm') + "'/>"},
        {"a duplicate attribute", "<message device='D' device='E'/>"},
        {"attributes not apart", "<message device='D'message='x'/>"},
        {"an unquoted value", "<message device=D/>"},
        {"a < in a value", "<message device='<'/>"},
        {"a value without its end", "<message device='D/>"},
        {"an end tag that does not match", "<message device='D'></messages>"},
        {"an end tag too short", "<message device='D'></messag>"},
        {"a lone ]]> in text", "<message device='D'>a]]>b</message>"},
        {"a control character", "<message device='D'>\x01</message>"},
        {"text before a message", "x" + set},
        {"elements nested too deep", "<a><b><c><d><e/></d></c></b></a>"},
        {"a message and half of one", set + "<setNumberVector device=\"D\" name=\"N\" state=\"Ok\"><oneNumber"},
    };
    for (const auto& [what, input] : cases) {
        SCOPED_TRACE(what);
        // Alone, followed by the good update, and preceded by it, so the plain reader is tried at
        // the start, at a boundary after a message, and in front of the parser.
        for (const std::string& stream : {input, input + "\n" + set, set + input}) {
            const Parsed whole = parse(stream, {0}, limits);
            // Fed a byte at a time, no message is ever whole in one feed, so this run always goes
            // through the parser and is the reference.
            const Parsed bytes = parse(stream, {1}, limits);
            EXPECT_EQ(whole.ok, bytes.ok);
            // The error text must match as well, so the plain reader's refusals must be word for
            // word the parser's, or it must hand the input on.
            EXPECT_EQ(whole.error, bytes.error);
            ASSERT_EQ(whole.messages.size(), bytes.messages.size());
            for (std::size_t i = 0; i < whole.messages.size(); ++i)
                EXPECT_EQ(summary(whole.messages[i]), summary(bytes.messages[i]));
        }
    }
}

// The plain way must take what it is for, or the test above shows nothing.
TEST(WireParser, ThePlainWayTakesWholePlainMessagesOnly) {
    PlainElementReader reader;
    const std::string update = "<setNumberVector device=\"Bench Driver\" name=\"VALUE\" state=\"Ok\">\n    "
                               "<oneNumber name=\"X\" label='a\tb'>\n1\n    </oneNumber>\n</setNumberVector>";
    const std::string stream = update + "\n<message device='D'/>";
    // read returns how many bytes it took: exactly the update, leaving the newline and the next
    // message for a later read.
    ASSERT_EQ(reader.read(stream.data(), stream.size(), 1 << 20), update.size());
    std::vector<std::string> seen;
    for (const PlainElementReader::Event& event : reader.events()) {
        switch (event.kind) {
        case PlainElementReader::Event::Kind::Start: {
            // Event names and text are offsets into reader.text(), not pointers, so they are added
            // to its base.
            std::string tag = std::string("<") + (reader.text() + event.name);
            // attributes gives a null-terminated array of alternating name and value pointers, so
            // the loop steps by two.
            for (const char** a = reader.attributes(event); *a != nullptr; a += 2)
                tag += std::string(" ") + a[0] + "=" + a[1];
            seen.push_back(tag);
            break;
        }
        case PlainElementReader::Event::Kind::Text:
            seen.emplace_back(reader.text() + event.data, event.size);
            break;
        case PlainElementReader::Event::Kind::End:
            seen.push_back(std::string("/") + (reader.text() + event.name));
            break;
        }
    }
    // The tab in the label value comes out as a space, while the text events keep their newlines
    // and indentation exactly.
    EXPECT_THAT(seen, testing::ElementsAre("<setNumberVector device=Bench Driver name=VALUE state=Ok", "\n    ",
                                           "<oneNumber name=X label=a b", "\n1\n    ", "/oneNumber", "\n",
                                           "/setNumberVector"));
    // Every strict prefix of the update yields 0: nothing is taken from a message that is not
    // whole.
    for (std::size_t cut = 1; cut < update.size(); ++cut)
        EXPECT_EQ(reader.read(update.data(), cut, 1 << 20), 0u) << cut;
    // A 60-byte limit is shorter than the opening tag, so the plain reader declines and takes
    // nothing rather than reporting an error.
    EXPECT_EQ(reader.read(update.data(), update.size(), 60), 0u) << "its first tag is over the limit";
}

TEST(WireCodes, NumbersReadAsPeersWriteThem) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"5.2000000000000001776", 5.2},
        {" \n1\n    ", 1},
        {"1e1", 10},
        {"+3", 3},
        {"-10.25", -10.25},
        {"12:30:00", 12.5},
        {"12:30", 12.5},
        {"-0:30:00", -0.5},
        {"10:15:30.5", 10 + 15 / 60.0 + 30.5 / 3600},
        {"10 15 30", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1:-2", std::nullopt},
        {"1e999", std::nullopt},
        {"12.5x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> value = parseNumber(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.value);
        }
    }
    // Each value written by appendNumber must read back as the identical double. 4.9e-324 is the
    // smallest subnormal and 1e300 is near the top, so no digits may be lost at either extreme.
    for (double v : {1.25, -0.1, 1e-300, 12345678.9, 0.0, 5.2000000000000001776, 3600.0, 1e300, 4.9e-324}) {
        std::string text;
        appendNumber(text, v);
        // Compares optionals, so a failed read would also fail this check.
        EXPECT_EQ(parseNumber(text), v) << text;
    }
    // INDI clients print a value as it came: plain decimals, exponents only for the extremes.
    const std::pair<double, const char*> written[] = {
        {100000, "100000"},
        {1e15, "1000000000000000"},
        {0.001, "0.001"},
        {-2.5e-6, "-0.0000025"},
        {1e16, "1e+16"},
        {1e-7, "1e-07"},
        {0, "0"},
        {5.2000000000000001776, "5.2"},
        {65535.5, "65535.5"},
        {-100000, "-100000"},
    };
    for (const auto& [value, text] : written) {
        std::string out;
        appendNumber(out, value);
        EXPECT_EQ(out, text);
    }
}

TEST(WireBase64, DecodesPaddingAndWhiteSpaceAndRefusesTheRest) {
    struct Case {
        const char* text;
        const char* bytes; // nullptr: refused
    };
    const Case cases[] = {
        {"QQ==", "A"},     {"QUI=", "AB"},        {"QUJD", "ABC"},       {" Q U\nJ D \r\n", "ABC"},
        {"", ""},          {"Q===", nullptr},     {"QQ=A", nullptr},     {"QUJDQ", nullptr},
        {"=QUJ", nullptr}, {"QU==QUJD", nullptr}, {"QUJD\x80", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BlobBytes out;
        Base64Decoder decoder(out, 100);
        // finish must also succeed, because a cut-short group is only detected at the end.
        const bool ok = decoder.feed(c.text, std::strlen(c.text)) && decoder.finish();
        EXPECT_EQ(ok, c.bytes != nullptr);
        if (ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
        }
    }
    for (std::size_t size : {0, 1, 2, 3, 4, 5, 1000}) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes += static_cast<char>(i * 37);
        const std::string encoded = base64(bytes);
        // base64Length must match the encoder's output, such as 8 characters for 5 bytes, or
        // ceil(1000 / 3) * 4 = 1336 for 1000.
        EXPECT_EQ(encoded.size(), base64Length(size));
        BlobBytes out;
        Base64Decoder decoder(out, 1 << 20);
        ASSERT_TRUE(decoder.feed(encoded.data(), encoded.size()) && decoder.finish());
        EXPECT_EQ(std::string(out.begin(), out.end()), bytes);
    }
}

// Long texts take the decoder's fast path; one character at a time never does, so it is the
// yardstick: every byte value in places inside and at the edges of a fast block, texts of
// every length in random pieces, and a limit reached inside a block.
TEST(WireBase64, LongTextsDecodeAsOneCharacterAtATimeDoes) {
    struct Result {
        bool ok;
        std::string bytes;
        std::size_t characters;
        // Two decodes match only if success, decoded bytes and the decoder's characters() count
        // all agree.
        bool operator==(const Result&) const = default;
    };
    const auto decode = [](const std::string& text, std::size_t piece, std::int64_t limit) {
        BlobBytes out;
        Base64Decoder decoder(out, limit);
        bool ok = true;
        for (std::size_t at = 0; at < text.size() && ok; at += piece)
            ok = decoder.feed(text.data() + at, std::min(piece, text.size() - at));
        ok = ok && decoder.finish();
        // Bytes are kept only on success, so failed decodes compare by their character count
        // alone.
        return Result{ok, ok ? std::string(out.begin(), out.end()) : std::string(), decoder.characters()};
    };
    std::mt19937 random(99);
    std::string bytes(300, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    // 300 random bytes encode to 400 characters with no padding.
    const std::string text = base64(bytes);
    // Places at the start, on both sides of the 32 and 64 boundaries, in the middle, and at 351
    // and 352 near the end, plus 399, the last character.
    for (std::size_t place : {0u, 5u, 31u, 32u, 33u, 63u, 100u, 351u, 352u, 399u}) {
        for (int value = 0; value < 256; ++value) {
            std::string changed = text;
            // Every byte value is tried, so valid letters, white space, =, control bytes and
            // non-ASCII bytes all meet the fast path at each place.
            changed[place] = static_cast<char>(value);
            SCOPED_TRACE(testing::Message() << "byte " << value << " at " << place);
            ASSERT_EQ(decode(changed, changed.size(), 1 << 20), decode(changed, 1, 1 << 20));
        }
    }
    for (std::size_t size = 0; size < 400; size += 7) {
        // Sizes step by 7, capped at 300, so encoded lengths end on each group and padding
        // position across many lengths.
        const std::string part = base64(bytes.substr(0, std::min<std::size_t>(size, bytes.size())));
        const Result whole = decode(part, part.size(), 1 << 20);
        ASSERT_TRUE(whole.ok);
        // A random piece size from 1 to 90 cuts the text at different points within fast blocks.
        EXPECT_EQ(whole, decode(part, 1 + random() % 90, 1 << 20)) << size;
    }
    for (std::int64_t limit = 0; limit <= 310; ++limit) {
        const Result limited = decode(text, text.size(), limit);
        // A limit below 300 must fail even though it runs out partway through a block, and any
        // limit from 300 up must give the whole data.
        EXPECT_EQ(limited.ok, limit >= 300) << limit;
        if (limited.ok) {
            EXPECT_EQ(limited.bytes, bytes);
        }
    }
}

// The encoder against the plain definition, three bytes at a time: every length up to a few
// hundred (so every way a fast path can end short of the data), every byte value in every
// place of a group.
TEST(WireBase64, EncodesEveryLengthAndByteAsTheDefinitionHasIt) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto plain = [&](const std::string& bytes) {
        std::string out;
        // Each group of up to three bytes becomes a 24-bit number, with missing bytes taken as
        // zero.
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
            std::uint32_t group = 0;
            for (std::size_t k = 0; k < 3; ++k)
                group = (group << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u);
            for (std::size_t k = 0; k < 4; ++k)
                out += k <= left ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
        return out;
    };
    std::uint32_t state = 12345;
    const auto next = [&] {
        // A linear congruential step gives the same byte sequence on every run without depending
        // on a library generator.
        state = state * 1103515245u + 12345u;
        // Bits 16 and up of the state are taken, then truncated to a char.
        return static_cast<char>(state >> 16);
    };
    for (std::size_t size = 0; size < 400; ++size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes += next();
        // Every length from 0 to 399, so each way the encoder's fast path can stop short of the
        // data is covered.
        ASSERT_EQ(base64(bytes), plain(bytes)) << size << " bytes";
    }
    std::string every;
    for (int shift = 0; shift < 3; ++shift) {
        // Zero, one or two leading bytes shift the group boundaries, so each byte value, written
        // three times in a row, falls in every position of a group.
        every.assign(static_cast<std::size_t>(shift), 'x');
        for (int b = 0; b < 256; ++b)
            every.append(3, static_cast<char>(b));
        EXPECT_EQ(base64(every), plain(every)) << "shifted by " << shift;
    }
}

// Records written out and read back with the parser.
class WireWriter : public testing::Test {
protected:
    // Releases every property a test stored in made, including when a check fails partway through.
    void TearDown() override {
        for (indigo_property* p : made)
            indigo_release_property(p);
    }
    // Expects exactly one message from the text and prints the text on failure. An empty
    // WireMessage comes back when nothing parsed, so later field checks fail instead of indexing
    // an empty vector.
    WireMessage readBack(const std::string& text) {
        const Parsed parsed = parse(text);
        EXPECT_TRUE(parsed.ok) << parsed.error << "\n" << text;
        EXPECT_EQ(parsed.messages.size(), 1u) << text;
        return parsed.messages.empty() ? WireMessage{} : parsed.messages[0];
    }
    std::vector<indigo_property*> made;
};

TEST_F(WireWriter, EveryTypeReadsBackWithItsValuesAndTextsSafelyEscaped) {
    // The device, group and label carry &, <, > and both quote characters, so the writer must
    // escape them in attribute values.
    indigo_property* text = indigo_init_text_property(nullptr, "Dev & Co", "NOTE", "Grp <1>", "Label \"q\" 'a'",
                                                      INDIGO_OK_STATE, INDIGO_RW_PERM, 3);
    indigo_init_text_item(text->items + 0, "A", "a", "x < y & y > \"z\" 'w'");
    // \x01 is a control character that XML cannot carry.
    indigo_init_text_item(text->items + 1, "B", "b",
                          "line one\nline two\ttab\x01"
                          "bell");
    // \xff\xfe are not valid UTF-8, while the é bytes before them are.
    indigo_init_text_item(text->items + 2, "C", "c", "caf\xc3\xa9 \xff\xfe bad");
    indigo_property* number =
        indigo_init_number_property(nullptr, "D", "N", "G", "L", INDIGO_BUSY_STATE, INDIGO_WO_PERM, 2);
    // Extremes of 1e300 and a small step check that writing keeps full precision for min, max and
    // step.
    indigo_init_number_item(number->items + 0, "X", "x", -1e300, 1e300, 1e-3, 0.1);
    indigo_init_number_item(number->items + 1, "Y", "y", 0, 10, 1, -12345678.875);
    indigo_property* sw = indigo_init_switch_property(nullptr, "D", "S", "G", "L", INDIGO_ALERT_STATE, INDIGO_RW_PERM,
                                                      INDIGO_AT_MOST_ONE_RULE, 2);
    indigo_init_switch_item(sw->items + 0, "ON", "On", true);
    indigo_init_switch_item(sw->items + 1, "OFF", "Off", false);
    indigo_property* light = indigo_init_light_property(nullptr, "D", "LIGHTS", "G", "L", INDIGO_IDLE_STATE, 1);
    indigo_init_light_item(light->items, "A", "a", INDIGO_ALERT_STATE);
    // Stored for TearDown to release.
    made = {text, number, sw, light};

    const OutgoingNames& names = namesFor(Dialect::Indigo);
    for (indigo_property* p : made) {
        std::string out;
        writeDefinition(out, *p, "hello <there>", names);
        const WireMessage def = readBack(out);
        EXPECT_EQ(def.kind, MessageKind::Define);
        EXPECT_EQ(def.type, p->type);
        EXPECT_EQ(def.device, p->device);
        EXPECT_EQ(def.label, p->label);
        EXPECT_EQ(def.group, p->group);
        EXPECT_EQ(def.state, p->state);
        EXPECT_EQ(def.message, "hello <there>");
        // Lights carry no perm on the wire and read back as read-only, so their perm is not
        // compared.
        if (p->type != INDIGO_LIGHT_VECTOR) {
            EXPECT_EQ(def.perm, p->perm);
        }
        // Every item must come back, no more and no fewer.
        ASSERT_EQ(def.items.size(), static_cast<std::size_t>(p->count));
        out.clear();
        writeUpdate(out, *p, nullptr, names);
        const WireMessage set = readBack(out);
        EXPECT_EQ(set.kind, MessageKind::Set);
        EXPECT_EQ(set.state, p->state);
        if (p->type != INDIGO_LIGHT_VECTOR) { // lights are never requested
            out.clear();
            writeNew(out, *p, names);
            EXPECT_EQ(readBack(out).kind, MessageKind::New);
        }
    }
    std::string out;
    writeDefinition(out, *text, nullptr, names);
    const WireMessage texts = readBack(out);
    EXPECT_EQ(texts.items[0].text, "x < y & y > \"z\" 'w'");
    // The control byte becomes ?, while newline and tab are kept.
    EXPECT_EQ(texts.items[1].text, "line one\nline two\ttab?bell"); // a control character XML cannot carry
    // Each invalid byte becomes its own ?, and the valid two-byte sequence passes untouched.
    EXPECT_EQ(texts.items[2].text, "caf\xc3\xa9 ?? bad");           // bytes that are not UTF-8
    out.clear();
    writeUpdate(out, *number, nullptr, names);
    const WireMessage numbers = readBack(out);
    // Exact equality, not DOUBLE_EQ: the round trip must lose nothing.
    EXPECT_EQ(numbers.items[0].value, 0.1);
    EXPECT_EQ(numbers.items[0].min, -1e300);
    EXPECT_EQ(numbers.items[0].step, 1e-3);
    EXPECT_EQ(numbers.items[1].value, -12345678.875);
    out.clear();
    writeUpdate(out, *sw, nullptr, names);
    EXPECT_TRUE(readBack(out).items[0].on);
    out.clear();
    writeDefinition(out, *sw, nullptr, names);
    // The rule appears only in a definition, so it is read back from writeDefinition.
    EXPECT_EQ(readBack(out).rule, INDIGO_AT_MOST_ONE_RULE);
    out.clear();
    writeUpdate(out, *light, nullptr, names);
    EXPECT_EQ(readBack(out).items[0].light, INDIGO_ALERT_STATE);
}

TEST_F(WireWriter, BlobsGoInlineOrByUrlAndNamesFollowTheDialect) {
    indigo_property* image = indigo_init_blob_property(nullptr, "Cam", "CCD_IMAGE", "G", "L", INDIGO_OK_STATE, 1);
    indigo_init_blob_item(image->items, "IMAGE", "Image");
    made = {image};
    // Sizes 0 to 3 cover every padding case, and 100001 covers a large body.
    for (std::size_t size : {0, 1, 2, 3, 100001}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 131 + 7);
        // The item points into the local string, which lives until the read-back below is done. An
        // empty BLOB gets a null value.
        image->items[0].blob.value = bytes.empty() ? nullptr : bytes.data();
        image->items[0].blob.size = static_cast<std::int64_t>(size);
        indigo_copy_name(image->items[0].blob.format, ".fits");
        std::string out;
        // With INDI names, CCD_IMAGE and its IMAGE item both go out as CCD1.
        writeUpdate(out, *image, nullptr, namesFor(Dialect::Indi));
        const WireMessage set = readBack(out);
        EXPECT_EQ(set.name, "CCD1");
        ASSERT_EQ(set.items.size(), 1u);
        EXPECT_EQ(set.items[0].name, "CCD1");
        EXPECT_EQ(set.items[0].format, ".fits");
        EXPECT_EQ(std::string(set.items[0].bytes.begin(), set.items[0].bytes.end()), bytes);
    }
    const std::vector<std::string> urls = {"http://127.0.0.1:1/blob/3-4.fits"};
    std::string out;
    // The urls list makes the item go out by URL instead of inline bytes, here under INDIGO names,
    // which are unchanged.
    writeUpdate(out, *image, nullptr, namesFor(Dialect::Indigo), &urls);
    const WireMessage byUrl = readBack(out);
    EXPECT_EQ(byUrl.name, "CCD_IMAGE");
    EXPECT_EQ(byUrl.items[0].name, "IMAGE");
    EXPECT_EQ(byUrl.items[0].url, urls[0]);
    EXPECT_TRUE(byUrl.items[0].bytes.empty());
    out.clear();
    // The property name in a delete is renamed by the dialect as well.
    writeDelete(out, "Cam", "CCD_IMAGE", nullptr, namesFor(Dialect::Indi));
    EXPECT_EQ(readBack(out).name, "CCD1");
    out.clear();
    // An empty name writes a delete with no name, carrying the message.
    writeDelete(out, "Cam", "", "gone", namesFor(Dialect::Indi));
    const WireMessage all = readBack(out);
    EXPECT_EQ(all.name, "");
    EXPECT_EQ(all.message, "gone");
}

TEST(WireNames, OneTableMapsBothWaysAndPassesTheRestThrough) {
    struct Pair {
        const char* indigoProperty;
        const char* indigoItem;
        const char* indiProperty;
        const char* indiItem;
    };
    // Item renames depend on their property: ABORT maps to ABORT_EXPOSURE under CCD_ABORT_EXPOSURE
    // but to ABORT_MOTION under FOCUS_ABORT_MOTION, and X under CCD_FRAME maps to LEFT. Pairs such
    // as CCD_GAIN with GAIN, or SIMULATOR_SETTINGS with SIM_XRES, are identical on both sides.
    const Pair pairs[] = {
        {"CONNECTION", "CONNECTED", "CONNECTION", "CONNECT"},
        {"CONNECTION", "DISCONNECTED", "CONNECTION", "DISCONNECT"},
        {"CCD_EXPOSURE", "EXPOSURE", "CCD_EXPOSURE", "CCD_EXPOSURE_VALUE"},
        {"CCD_ABORT_EXPOSURE", "ABORT_EXPOSURE", "CCD_ABORT_EXPOSURE", "ABORT"},
        {"CCD_IMAGE", "IMAGE", "CCD1", "CCD1"},
        {"CCD_INFO", "WIDTH", "CCD_INFO", "CCD_MAX_X"},
        {"CCD_INFO", "PIXEL_SIZE", "CCD_INFO", "CCD_PIXEL_SIZE"},
        {"CCD_FRAME", "LEFT", "CCD_FRAME", "X"},
        {"CCD_FRAME", "WIDTH", "CCD_FRAME", "WIDTH"},
        {"CCD_BIN", "HORIZONTAL", "CCD_BINNING", "HOR_BIN"},
        {"CCD_TEMPERATURE", "TEMPERATURE", "CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE"},
        {"CCD_COOLER", "ON", "CCD_COOLER", "COOLER_ON"},
        {"CCD_GAIN", "GAIN", "CCD_GAIN", "GAIN"},
        {"FOCUSER_STEPS", "STEPS", "REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION"},
        {"FOCUSER_DIRECTION", "MOVE_OUTWARD", "FOCUS_MOTION", "FOCUS_OUTWARD"},
        {"FOCUSER_POSITION", "POSITION", "ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION"},
        {"FOCUSER_ABORT_MOTION", "ABORT_MOTION", "FOCUS_ABORT_MOTION", "ABORT"},
        {"FOCUSER_SPEED", "SPEED", "FOCUS_SPEED", "FOCUS_SPEED_VALUE"},
        {"FOCUSER_TEMPERATURE", "TEMPERATURE", "FOCUS_TEMPERATURE", "TEMPERATURE"},
        {"WHEEL_SLOT", "SLOT", "FILTER_SLOT", "FILTER_SLOT_VALUE"},
        {"WHEEL_SLOT_NAME", "FILTER_SLOT_NAME_1", "FILTER_NAME", "FILTER_SLOT_NAME_1"},
        {"CONFIG", "LOAD", "CONFIG_PROCESS", "CONFIG_LOAD"},
        {"INFO", "DEVICE_INTERFACE", "DRIVER_INFO", "DRIVER_INTERFACE"},
        {"SIMULATOR_SETTINGS", "SIM_XRES", "SIMULATOR_SETTINGS", "SIM_XRES"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.indiProperty) + "." + p.indiItem);
        // indigoPropertyName and indigoItemName translate inbound INDI names, and the two calls
        // below translate back out. The item call takes the name of the property on the same side.
        EXPECT_EQ(indigoPropertyName(p.indiProperty), p.indigoProperty);
        EXPECT_EQ(indigoItemName(p.indiProperty, p.indiItem), p.indigoItem);
        EXPECT_EQ(indiPropertyName(p.indigoProperty), p.indiProperty);
        EXPECT_EQ(indiItemName(p.indigoProperty, p.indigoItem), p.indiItem);
        // What already carries the bus's names comes through an inbound rename unchanged.
        EXPECT_EQ(indigoPropertyName(p.indigoProperty), p.indigoProperty);
        EXPECT_EQ(indigoItemName(p.indigoProperty, p.indigoItem), p.indigoItem);
    }
}

} // namespace
