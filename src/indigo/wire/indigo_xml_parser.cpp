/*
 * Turns a byte stream of XML messages into WireMessage values handed to the sink, one per
 * top-level element. Expat parses each element as its own document and is reset after it. feed()
 * lets the Framer find where each element ends and where BLOB text runs, so base64 is decoded
 * straight into a buffer instead of passing through expat's text events. A plain element may
 * instead be read whole by PlainElementReader and replayed through the same start, text and end
 * handlers. A bad value marks the message invalid but it is still delivered; a broken limit or
 * broken XML stops the stream with error(), and between messages the largest BLOB buffer is kept
 * as a spare for the next BLOB.
 */
#include "indigo/wire/indigo_xml_parser.h"

#include "indigo/wire/indigo_base64.h"
#include "indigo/wire/indigo_wire_codes.h"
#include "indigo/wire/indigo_xml_framer.h"
#include "indigo/wire/indigo_xml_plain.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <expat.h>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string_view>

namespace zeta::indigo::wire {

namespace {

struct VectorElement {
    const char* name;
    MessageKind kind;
    indigo_property_type type;
};

// The vector elements the parser delivers, each with its kind and type; there is no newLightVector
// entry, so such an element is read past like any unknown one.
constexpr VectorElement kVectors[] = {
    {"defTextVector", MessageKind::Define, INDIGO_TEXT_VECTOR},
    {"defNumberVector", MessageKind::Define, INDIGO_NUMBER_VECTOR},
    {"defSwitchVector", MessageKind::Define, INDIGO_SWITCH_VECTOR},
    {"defLightVector", MessageKind::Define, INDIGO_LIGHT_VECTOR},
    {"defBLOBVector", MessageKind::Define, INDIGO_BLOB_VECTOR},
    {"setTextVector", MessageKind::Set, INDIGO_TEXT_VECTOR},
    {"setNumberVector", MessageKind::Set, INDIGO_NUMBER_VECTOR},
    {"setSwitchVector", MessageKind::Set, INDIGO_SWITCH_VECTOR},
    {"setLightVector", MessageKind::Set, INDIGO_LIGHT_VECTOR},
    {"setBLOBVector", MessageKind::Set, INDIGO_BLOB_VECTOR},
    {"newTextVector", MessageKind::New, INDIGO_TEXT_VECTOR},
    {"newNumberVector", MessageKind::New, INDIGO_NUMBER_VECTOR},
    {"newSwitchVector", MessageKind::New, INDIGO_SWITCH_VECTOR},
    {"newBLOBVector", MessageKind::New, INDIGO_BLOB_VECTOR},
};

// The element that holds one item of a vector of that kind and type.
std::string_view itemElement(MessageKind kind, indigo_property_type type) {
    // Set and new vectors share the one* item elements; only a definition uses the def* ones.
    const bool def = kind == MessageKind::Define;
    switch (type) {
    case INDIGO_TEXT_VECTOR:
        return def ? "defText" : "oneText";
    case INDIGO_NUMBER_VECTOR:
        return def ? "defNumber" : "oneNumber";
    case INDIGO_SWITCH_VECTOR:
        return def ? "defSwitch" : "oneSwitch";
    case INDIGO_LIGHT_VECTOR:
        return def ? "defLight" : "oneLight";
    case INDIGO_BLOB_VECTOR:
        return def ? "defBLOB" : "oneBLOB";
    }
    // For a type not listed, the empty name matches no element, so startItem ignores every item.
    return {};
}

// Expat passes attributes as a null-terminated array of name, value pairs; a missing attribute
// gives nullptr, which callers tell apart from an empty value.
const char* attribute(const XML_Char** attributes, const char* name) {
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    }
    return nullptr;
}

// Depth 1 is the message and 2 an item; two deeper levels are allowed but read past without
// effect.
constexpr int kMaxDepth = 4;

// What a BLOB's data may run past its declared size: peers pad compressed data.
constexpr std::int64_t kBlobPadding = std::int64_t{64} << 10;

} // namespace

class XmlStreamParser::State {
public:
    State(Sink sink, ParserLimits limits) : sink_(std::move(sink)), limits_(limits), framer_(limits.maxPendingBytes) {
        // One secret hash salt for the parser's life: left to expat, every message (each is
        // parsed after a reset) would draw a new one from the kernel.
        try {
            std::random_device random;
            salt_ = (static_cast<unsigned long>(random()) << 32) ^ random();
        } catch (const std::exception&) {
            salt_ = 0; // expat draws its own
        }
        // May return nullptr when memory runs out; installHandlers then does nothing, and the
        // first feed reports the error.
        parser_ = XML_ParserCreate(nullptr);
        installHandlers();
    }
    ~State() {
        if (parser_ != nullptr) XML_ParserFree(parser_);
    }

    bool feed(const char* data, std::size_t size);
    bool finish();
    // True while bytes of a message have been taken but it is not yet finished, because an element
    // is open or the framer is inside one; false once an error is set.
    bool midMessage() const { return error_.empty() && !betweenDocuments_ && (depth_ > 0 || framer_.inside()); }
    const std::string& error() const { return error_; }

private:
    // What the current top-level element is; an Ignored element is parsed through but never
    // delivered.
    enum class Top { Vector, Delete, Message, GetProperties, EnableBlob, Ping, Ignored };

    static State* self(void* user) { return static_cast<State*>(user); }

    // Runs again after every XML_ParserReset, which clears the handlers and user data; the salt
    // has to be set before parsing starts, so it is set here each time.
    void installHandlers() {
        if (parser_ == nullptr) return;
        if (salt_ != 0) XML_SetHashSalt(parser_, salt_);
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(
            parser_, [](void* u, const XML_Char* n, const XML_Char** a) { self(u)->start(n, a); },
            [](void* u, const XML_Char* n) { self(u)->end(n); });
        XML_SetCharacterDataHandler(
            parser_, [](void* u, const XML_Char* s, int len) { self(u)->text(s, static_cast<std::size_t>(len)); });
        // A DOCTYPE or an entity declaration stops the stream, so no entity can be declared and
        // then expanded.
        XML_SetStartDoctypeDeclHandler(parser_, [](void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            self(u)->fail("a DOCTYPE is not accepted");
        });
        XML_SetEntityDeclHandler(
            parser_, [](void* u, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                        const XML_Char*, const XML_Char*) { self(u)->fail("entity declarations are not accepted"); });
    }

    // Records the document offset of the latest event, so feed can tell how many bytes expat holds
    // unreported; a plain replay has no expat offset.
    void noteEvent() {
        if (!plain_) lastEvent_ = XML_GetCurrentByteIndex(parser_);
    }

    // Keeps the first reason. Stopping expat makes the XML_Parse call in feed return, and feed
    // then finds error_ set; during a plain replay expat is not running, so only the reason is
    // recorded.
    void fail(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
        if (!plain_) XML_StopParser(parser_, XML_FALSE);
    }

    // Marks the message invalid, keeping the first reason, and parsing goes on: the message still
    // reaches the sink with that reason.
    void invalid(std::string reason) {
        if (message_.invalid.empty()) message_.invalid = std::move(reason);
    }

    void start(const XML_Char* name, const XML_Char** attributes);
    void end(const XML_Char* name);
    void text(const char* data, std::size_t size);

    void startTop(std::string_view name, const XML_Char** attributes);
    void startItem(std::string_view name, const XML_Char** attributes);
    bool blobText(const char* data, std::size_t size);
    Base64Decoder& blobDecoder() {
        // Made once per BLOB item, decoding into blob_ and bounded by the smaller of the message's
        // remaining room and the item's cap. E.g. a 100 MB limit with 40 MB already decoded and a
        // cap of 10 MB plus 64 KiB gives the cap.
        if (!decoder_) decoder_.emplace(blob_, std::min(limits_.maxBlobBytes - blobBytes_, blobCap_));
        return *decoder_;
    }
    std::string overLimitReason() const {
        // Names the bound the decoder hit: the item's declared size with padding when that was
        // below the room left in the message, else the message's BLOB limit.
        if (blobCap_ < limits_.maxBlobBytes - blobBytes_)
            return "BLOB data beyond its declared size (" + std::to_string(blobCap_) + " bytes with padding)";
        return "BLOB data over the limit";
    }
    void endItem();
    void endTop();
    // A whole plain element read without the parser: its events, then the message.
    bool replayPlain();
    void resetDocument();
    void resetMessage();
    // Keeps the larger of bytes and the spare for the next BLOB; bytes is left empty.
    void keepSpare(BlobBytes& bytes) {
        // The larger buffer is kept by swapping rather than copying, so its capacity is reused by
        // the next BLOB's decode.
        if (bytes.capacity() > spare_.capacity()) spare_.swap(bytes);
        bytes = BlobBytes();
    }

public:
    // Memory held between messages for BLOB data: the spare plus the buffer being filled.
    std::size_t spareBytes() const { return spare_.capacity() + blob_.capacity(); }

private:
    Sink sink_;
    ParserLimits limits_;
    unsigned long salt_ = 0;
    XML_Parser parser_ = nullptr;
    std::string error_;

    // Where the stream stands.
    bool betweenDocuments_ = true;
    std::int64_t documentFed_ = 0; // bytes given to the parser for this document
    std::int64_t lastEvent_ = 0;   // offset of the last parser event in it
    bool documentDone_ = false;
    // Set by endTop; an unknown top-level element leaves it false, so nothing is delivered.
    bool deliver_ = false;
    Framer framer_;
    PlainElementReader plainReader_;
    bool plain_ = false;            // handling the plain reader's events
    std::size_t plainTagBytes_ = 0; // of the start tag being handled

    // The message being read.
    int depth_ = 0;
    Top top_ = Top::Ignored;
    WireMessage message_;
    std::string text_;
    bool inItem_ = false;
    bool itemIgnored_ = false;
    WireItem item_;
    // The BLOB item being read: its bytes decode into blob_ from the framer's BLOB text,
    // which the parser reports only afterwards, or from the parser's text events.
    BlobBytes blob_;
    std::optional<Base64Decoder> decoder_;
    BlobBytes spare_; // the buffer of an earlier BLOB, given back once its message was handled
    // The counts the current BLOB item declared, kept so that endItem can check the decoded bytes
    // against them.
    std::optional<long long> blobSize_, blobLen_, blobEncodedLen_;
    std::int64_t blobBytes_ = 0; // decoded in earlier items of this message
    // What the item being read may decode to: its declared size and a little padding.
    std::int64_t blobCap_ = std::numeric_limits<std::int64_t>::max();
};

void XmlStreamParser::State::start(const XML_Char* name, const XML_Char** attributes) {
    noteEvent();
    ++depth_;
    // Expat's byte count for this event covers the start tag with its attributes; in a plain
    // replay the reader supplies the count.
    const auto tagBytes = plain_ ? plainTagBytes_ : static_cast<std::size_t>(XML_GetCurrentByteCount(parser_));
    if (tagBytes > limits_.maxPendingBytes) {
        fail("a tag or attribute over " + std::to_string(limits_.maxPendingBytes) + " bytes");
        return;
    }
    if (depth_ > kMaxDepth) {
        fail("elements nested too deep");
        return;
    }
    if (depth_ == 1)
        startTop(name, attributes);
    else if (depth_ == 2 && top_ == Top::Vector)
        startItem(name, attributes);
}

void XmlStreamParser::State::startTop(std::string_view name, const XML_Char** attributes) {
    // Each top-level element begins a fresh message, and blobBytes_ counts BLOB bytes of this
    // message only.
    message_ = WireMessage{};
    text_.clear();
    blobBytes_ = 0;
    top_ = Top::Ignored;
    for (const VectorElement& vector : kVectors) {
        if (name == vector.name) {
            top_ = Top::Vector;
            message_.kind = vector.kind;
            message_.type = vector.type;
            break;
        }
    }
    if (top_ == Top::Ignored) {
        if (name == "delProperty") {
            top_ = Top::Delete;
            message_.kind = MessageKind::Delete;
        } else if (name == "message") {
            top_ = Top::Message;
            message_.kind = MessageKind::Message;
        } else if (name == "getProperties") {
            top_ = Top::GetProperties;
            message_.kind = MessageKind::GetProperties;
        } else if (name == "enableBLOB") {
            top_ = Top::EnableBlob;
            message_.kind = MessageKind::EnableBlob;
        } else if (name == "pingRequest") {
            top_ = Top::Ping;
            message_.kind = MessageKind::PingRequest;
        } else {
            return; // not ours: read past it
        }
    }
    const auto text = [&](const char* key) {
        const char* value = attribute(attributes, key);
        return value != nullptr ? std::string(value) : std::string();
    };
    // Attributes the element lacks are left empty.
    message_.device = text("device");
    message_.name = text("name");
    message_.message = text("message");
    message_.version = text("version");
    message_.uid = text("uid");
    message_.client = text("client");
    if (top_ != Top::Vector) return;
    message_.label = text("label");
    message_.group = text("group");
    // The timeout is kept only when it parses as a number, and as trimmed text rather than the
    // number, so it can be passed on as the peer wrote it.
    if (const char* timeout = attribute(attributes, "timeout"); timeout != nullptr && parseNumber(timeout))
        message_.timeout = std::string(trimmed(timeout));
    // A vector without a device or name is still read to its end and delivered, marked invalid.
    if (message_.device.empty() || message_.name.empty()) invalid("a property without a device or name");
    if (const char* state = attribute(attributes, "state")) {
        message_.state = parseState(state);
        if (!message_.state) invalid("unknown state '" + logQuote(state) + "'");
    }
    // Only definitions carry perm and rule; a definition without a state starts idle.
    if (message_.kind != MessageKind::Define) return;
    if (!message_.state) message_.state = INDIGO_IDLE_STATE;
    // Lights are read-only whatever their perm attribute says; every other vector type defaults to
    // read-write.
    const bool readOnlyKind = message_.type == INDIGO_LIGHT_VECTOR;
    message_.perm = readOnlyKind ? INDIGO_RO_PERM : INDIGO_RW_PERM;
    if (const char* perm = attribute(attributes, "perm"); perm != nullptr && !readOnlyKind) {
        if (auto parsed = parsePerm(perm))
            message_.perm = *parsed;
        else
            invalid("unknown permission '" + logQuote(perm) + "'");
    }
    // rule is read only for switch vectors; on any other type it is ignored.
    if (const char* rule = attribute(attributes, "rule"); rule != nullptr && message_.type == INDIGO_SWITCH_VECTOR) {
        if (auto parsed = parseRule(rule))
            message_.rule = *parsed;
        else
            invalid("unknown rule '" + logQuote(rule) + "'");
    }
}

void XmlStreamParser::State::startItem(std::string_view name, const XML_Char** attributes) {
    inItem_ = true;
    // An element other than this vector's item element, e.g. oneText inside defTextVector, is
    // skipped together with its text.
    itemIgnored_ = name != itemElement(message_.kind, message_.type);
    text_.clear();
    if (itemIgnored_) return;
    // Too many items is a stream error, not just an invalid message.
    if (message_.items.size() >= limits_.maxItems) {
        fail("more than " + std::to_string(limits_.maxItems) + " items in one property");
        return;
    }
    item_ = WireItem{};
    const char* itemName = attribute(attributes, "name");
    if (itemName == nullptr || itemName[0] == '\0')
        invalid("an item without a name");
    else
        item_.name = itemName;
    if (const char* label = attribute(attributes, "label")) item_.label = label;
    if (const char* format = attribute(attributes, "format")) item_.format = format;

    const auto number = [&](const char* key, double& target) {
        const char* value = attribute(attributes, key);
        if (value == nullptr) return false;
        if (auto parsed = parseNumber(value)) {
            target = *parsed;
            return true;
        }
        invalid(std::string("attribute ") + key + " is not a number: '" + logQuote(value) + "'");
        return false;
    };
    if (message_.type == INDIGO_NUMBER_VECTOR) {
        const bool define = message_.kind == MessageKind::Define;
        // In a definition, min, max and step count as present even when absent, keeping WireItem's
        // defaults; in a set or new they are present only when given and numeric.
        item_.hasMin = number("min", item_.min) || define;
        item_.hasMax = number("max", item_.max) || define;
        item_.hasStep = number("step", item_.step) || define;
    }
    // BLOB attributes and data matter only for set and new items; a defBLOB carries none.
    if (message_.type != INDIGO_BLOB_VECTOR || message_.kind == MessageKind::Define) return;

    // A byte count that does not parse stops the stream, while a bad number elsewhere only marks
    // the message invalid.
    const auto count = [&](const char* key, std::optional<long long>& target) {
        target.reset();
        const char* value = attribute(attributes, key);
        if (value == nullptr) return;
        target = parseCount(value);
        if (!target) fail(std::string("BLOB attribute ") + key + " is not a byte count: '" + logQuote(value) + "'");
    };
    count("size", blobSize_);
    count("len", blobLen_);
    count("enclen", blobEncodedLen_);
    if (const char* url = attribute(attributes, "url")) item_.url = url;
    if (const char* attached = attribute(attributes, "attached");
        attached != nullptr && std::string_view(attached) == "true") {
        item_.attached = true;
        // The length of an attached BLOB is len, else size; with neither, the stream stops.
        item_.length = blobLen_.value_or(blobSize_.value_or(-1));
        if (item_.length < 0) {
            fail("an attached BLOB without its length");
            return;
        }
    }
    // Room left under the message's BLOB limit after earlier items. E.g. with a 50 MB limit and 30
    // MB already decoded, a declared 25 MB is refused before any data is read.
    const std::int64_t room = limits_.maxBlobBytes - blobBytes_;
    const long long declared = blobLen_.value_or(blobSize_.value_or(0));
    if (declared > room) {
        fail("a BLOB of " + std::to_string(declared) + " bytes is over the limit");
        return;
    }
    // Data beyond what the item declares is refused as it comes, not decoded up to the limit
    // first. Beside enclen (a count of characters), size may count the bytes before
    // compression (see endItem): enclen bounds the data then.
    blobCap_ = std::numeric_limits<std::int64_t>::max();
    // With len 1000 the cap is 1000 + 65536 = 66536; with only enclen 4000 it is 4000/4*3+3 =
    // 3003; with none of the three, only the room left bounds the decoder.
    if (blobLen_ || (blobSize_ && !blobEncodedLen_))
        blobCap_ = static_cast<std::int64_t>(declared) + kBlobPadding;
    else if (blobEncodedLen_)
        blobCap_ = static_cast<std::int64_t>(*blobEncodedLen_ / 4 * 3 + 3);
    // Decoded into memory already touched, at its full size at once: growing it, or fresh
    // memory for every frame, costs a page fault per page.
    if (blob_.capacity() == 0) {
        // When blob_ holds no buffer, it takes over the spare left by an earlier message.
        blob_.swap(spare_);
        blob_.clear();
    }
    // Only inline BLOBs get a reservation, and never more than the declared size that already
    // passed the limit check.
    if (declared > 0 && item_.url.empty() && !item_.attached && static_cast<std::size_t>(declared) > blob_.capacity()) {
        try {
            blob_.reserve(static_cast<std::size_t>(declared));
        } catch (const std::bad_alloc&) {
            // Grown as the data comes, and refused by the limit if it is a lie.
        }
    }
    // The decoder is created here, so endItem finds one even when the item has no text.
    blobDecoder();
}

// Decodes BLOB text that the framer found outside expat. No parser callback is running here, so
// the error goes straight into error_ and feed returns false.
bool XmlStreamParser::State::blobText(const char* data, std::size_t size) {
    Base64Decoder& decoder = blobDecoder();
    if (decoder.feed(data, size)) return true;
    error_ = decoder.overLimit() ? overLimitReason() : "BLOB data is not base64";
    return false;
}

void XmlStreamParser::State::text(const char* data, std::size_t size) {
    noteEvent();
    // Only text inside an item being read, or directly inside a top-level enableBLOB or message,
    // is kept.
    if (depth_ == 2 && inItem_ && !itemIgnored_) {
        // BLOB data never goes into text_: it is decoded as it arrives, so maxTextBytes does not
        // bound it.
        if (message_.type == INDIGO_BLOB_VECTOR && message_.kind != MessageKind::Define) {
            Base64Decoder& decoder = blobDecoder();
            if (!decoder.feed(data, size)) fail(decoder.overLimit() ? overLimitReason() : "BLOB data is not base64");
            return;
        }
    } else if (!(depth_ == 1 && (top_ == Top::EnableBlob || top_ == Top::Message))) {
        return; // layout white space, or text of elements we skip
    }
    if (text_.size() + size > limits_.maxTextBytes) {
        fail("element text over " + std::to_string(limits_.maxTextBytes) + " bytes");
        return;
    }
    text_.append(data, size);
}

void XmlStreamParser::State::endItem() {
    inItem_ = false;
    // Clears any BLOB state so the next item starts empty; clear() keeps blob_'s capacity.
    if (itemIgnored_) {
        decoder_.reset();
        blob_.clear();
        return;
    }
    switch (message_.type) {
    case INDIGO_TEXT_VECTOR:
        item_.text = std::string(trimmed(text_));
        break;
    case INDIGO_NUMBER_VECTOR:
        // A definition may leave the value empty, which is taken as 0; an empty value in a set or
        // new is invalid.
        if (message_.kind == MessageKind::Define && trimmed(text_).empty()) {
            item_.value = 0;
        } else if (auto value = parseNumber(text_)) {
            item_.value = *value;
        } else {
            invalid("item " + logQuote(item_.name) + " is not a number: '" + logQuote(trimmed(text_)) + "'");
        }
        break;
    case INDIGO_SWITCH_VECTOR:
        if (auto on = parseSwitch(text_))
            item_.on = *on;
        else
            invalid("item " + logQuote(item_.name) + " is neither On nor Off");
        break;
    case INDIGO_LIGHT_VECTOR:
        if (auto state = parseState(text_))
            item_.light = *state;
        else
            invalid("item " + logQuote(item_.name) + " is not a light state");
        break;
    case INDIGO_BLOB_VECTOR:
        // Only set and new BLOB items have a decoder; a defBLOB item adds no bytes.
        if (decoder_) {
            item_.bytes = std::move(blob_);
            blob_ = BlobBytes();
            if (!decoder_->finish()) {
                fail("BLOB data is not base64 (a group is cut short)");
                return;
            }
            const long long decoded = static_cast<long long>(item_.bytes.size());
            // The byte count to hold the data to: len when given, else size unless the
            // driver's enclen (a count of base64 characters) says how much was sent.
            long long expected = -1;
            if (blobLen_)
                expected = *blobLen_;
            else if (!blobEncodedLen_ && blobSize_)
                expected = *blobSize_;
            // enclen counts base64 characters, e.g. enclen 8 with 12 characters received stops the
            // stream.
            if (blobEncodedLen_ && static_cast<long long>(decoder_->characters()) != *blobEncodedLen_) {
                fail("BLOB " + logQuote(item_.name) + " has " + std::to_string(decoder_->characters()) +
                     " base64 characters where enclen says " + std::to_string(*blobEncodedLen_));
                return;
            }
            // A BLOB sent by URL or attached, with no inline data, is not held to its size.
            const bool byReference = (!item_.url.empty() || item_.attached) && decoded == 0;
            if (expected >= 0 && !byReference) {
                // Data shorter than expected stops the stream; longer data within the cap is cut
                // down, e.g. size 1000 with 1003 bytes decoded keeps 1000.
                if (decoded < expected) {
                    fail("BLOB " + logQuote(item_.name) + " holds " + std::to_string(decoded) +
                         " bytes where its size says " + std::to_string(expected));
                    return;
                }
                // Peers pad compressed data past its length: the length holds.
                item_.bytes.resize(static_cast<std::size_t>(expected));
            }
            // The bytes kept count against the message's BLOB limit for every item after this one.
            blobBytes_ += static_cast<std::int64_t>(item_.bytes.size());
            decoder_.reset();
        }
        break;
    }
    // Items are pushed even when marked invalid, so the sink sees the whole vector.
    message_.items.push_back(std::move(item_));
    item_ = WireItem{};
}

void XmlStreamParser::State::endTop() {
    // Only recognised top-level elements reach the sink.
    deliver_ = top_ != Top::Ignored;
    if (top_ == Top::EnableBlob) {
        message_.blobMode = std::string(trimmed(text_));
        const std::string& mode = message_.blobMode;
        // The text must be exactly one of the four modes once trimmed; anything else marks the
        // message invalid.
        if (mode != "Never" && mode != "Also" && mode != "Only" && mode != "URL")
            invalid("unknown BLOB mode '" + logQuote(mode) + "'");
    } else if (top_ == Top::Message && message_.message.empty()) {
        message_.message = std::string(trimmed(text_));
    } else if (top_ == Top::Delete && message_.device.empty()) {
        invalid("a delProperty without a device");
    }
    text_.clear();
}

void XmlStreamParser::State::end(const XML_Char*) {
    noteEvent();
    // Closing an item element finishes the item; the ends of deeper elements only change the
    // depth.
    if (depth_ == 2 && top_ == Top::Vector && inItem_) endItem();
    --depth_;
    // After an error documentDone_ stays false, so the message is never handed on.
    if (depth_ > 0 || !error_.empty()) return;
    endTop();
    documentDone_ = true;
}

void XmlStreamParser::State::resetDocument() {
    // XML_ParserReset clears handlers and user data, so installHandlers must run before the next
    // document is fed.
    XML_ParserReset(parser_, nullptr);
    installHandlers();
    framer_.reset();
    resetMessage();
}

// Runs on its own after a plain element, which never fed expat, and from resetDocument after a
// parsed one.
void XmlStreamParser::State::resetMessage() {
    betweenDocuments_ = true;
    documentFed_ = 0;
    lastEvent_ = 0;
    documentDone_ = false;
    depth_ = 0;
    inItem_ = false;
    decoder_.reset();
    // The largest buffer of the finished message, whether blob_ or an item's bytes, becomes the
    // spare; the others are freed.
    keepSpare(blob_);
    for (WireItem& item : message_.items)
        keepSpare(item.bytes);
    // A spare above maxSpareBytes is dropped instead of being held between messages.
    if (spare_.capacity() > limits_.maxSpareBytes) spare_ = BlobBytes();
    message_ = WireMessage{};
    item_ = WireItem{};
    text_.clear();
}

bool XmlStreamParser::State::feed(const char* data, std::size_t size) {
    // A failed parser creation is reported here, on the first feed.
    if (parser_ == nullptr && error_.empty()) error_ = "out of memory for the XML parser";
    // Once any error is set, every later feed fails; the stream does not resume.
    if (!error_.empty()) return false;
    while (size > 0) {
        if (betweenDocuments_) {
            // White space between messages is dropped before deciding how to read the next one.
            while (size > 0 && (*data == ' ' || *data == '\n' || *data == '\r' || *data == '\t')) {
                ++data;
                --size;
            }
            if (size == 0) return true;
            betweenDocuments_ = false;
            // The parser has not been fed since its reset: a plain element may go around it.
            if (const std::size_t used = plainReader_.read(data, size, limits_.maxPendingBytes); used > 0) {
                if (!replayPlain()) return false;
                data += used;
                size -= used;
                continue;
            }
        }
        // Inside BLOB text, the bytes up to the next '<' bypass expat and are decoded straight
        // into blob_; the '<' is left for the framer to scan.
        if (framer_.inBlobText()) {
            const void* lt = std::memchr(data, '<', size);
            const std::size_t text =
                lt != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lt) - data) : size;
            if (!blobText(data, text)) return false;
            data += text;
            size -= text;
            if (lt != nullptr) framer_.endBlobText();
            continue;
        }
        // scan says how much to give expat now; the input is capped so its length fits the int
        // that XML_Parse takes.
        const std::size_t span = framer_.scan(data, std::min<std::size_t>(size, INT_MAX / 2));
        if (framer_.overLimit()) {
            error_ = "a tag or attribute over " + std::to_string(limits_.maxPendingBytes) + " bytes";
            return false;
        }
        // Once the framer has seen the top element close, this span is the document's final chunk.
        const bool complete = framer_.done();
        const XML_Status status = XML_Parse(parser_, data, static_cast<int>(span), complete ? XML_TRUE : XML_FALSE);
        // A handler's fail is checked before the status, because stopping the parser also makes
        // XML_Parse fail.
        if (!error_.empty()) return false;
        if (status != XML_STATUS_OK) {
            error_ = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(parser_)) + " at line " +
                     std::to_string(XML_GetCurrentLineNumber(parser_));
            return false;
        }
        documentFed_ += static_cast<std::int64_t>(span);
        data += span;
        size -= span;
        if (complete) {
            if (!documentDone_) {
                error_ = "malformed XML: an element that does not close";
                return false;
            }
            // The message is delivered only after its top element closed cleanly; the parser is
            // then reset, and the rest of this chunk starts the next message.
            if (deliver_) sink_(message_);
            resetDocument();
            continue;
        }
        // Bytes fed since expat's last event are held unreported, such as an unfinished tag. E.g.
        // with a 65536-byte limit, a last event at 100 and 70000 bytes fed, 69900 over the limit
        // stops the stream.
        if (documentFed_ - lastEvent_ > static_cast<std::int64_t>(limits_.maxPendingBytes)) {
            error_ = "a tag or attribute over " + std::to_string(limits_.maxPendingBytes) + " bytes";
            return false;
        }
    }
    return true;
}

bool XmlStreamParser::State::replayPlain() {
    plain_ = true;
    // Event names and text are offsets into the reader's copy of the element.
    const char* copy = plainReader_.text();
    for (const PlainElementReader::Event& event : plainReader_.events()) {
        switch (event.kind) {
        case PlainElementReader::Event::Kind::Start:
            plainTagBytes_ = event.tagBytes;
            start(copy + event.name, plainReader_.attributes(event));
            break;
        case PlainElementReader::Event::Kind::Text:
            text(copy + event.data, event.size);
            break;
        case PlainElementReader::Event::Kind::End:
            end(copy + event.name);
            break;
        }
        // Replay stops at the first error, leaving the message undelivered.
        if (!error_.empty()) break;
    }
    plain_ = false;
    if (!error_.empty()) return false;
    // Delivered like a parsed message, but only the message state is reset, since expat was never
    // fed.
    if (deliver_) sink_(message_);
    resetMessage();
    return true;
}

bool XmlStreamParser::State::finish() {
    if (!error_.empty()) return false;
    // No bytes of a message were taken, so the stream ended cleanly.
    if (betweenDocuments_) return true;
    // An element still open, or a framer still inside one, means the last message was cut off.
    if (depth_ > 0 || framer_.inside()) {
        error_ = "the stream ended in the middle of a message";
        return false;
    }
    // Only a declaration, a comment or white space may be left.
    if (XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_OK &&
        XML_GetErrorCode(parser_) != XML_ERROR_NO_ELEMENTS) {
        error_ = "the stream ended in the middle of a message";
        return false;
    }
    return true;
}

XmlStreamParser::XmlStreamParser(Sink sink, ParserLimits limits)
    : state_(std::make_unique<State>(std::move(sink), limits)) {}

XmlStreamParser::~XmlStreamParser() = default;

bool XmlStreamParser::feed(const char* data, std::size_t size) {
    return state_->feed(data, size);
}

bool XmlStreamParser::finish() {
    return state_->finish();
}

bool XmlStreamParser::midMessage() const {
    return state_->midMessage();
}

// Reports the memory kept for BLOBs between messages.
std::size_t XmlStreamParser::spareBytes() const {
    return state_->spareBytes();
}

const std::string& XmlStreamParser::error() const {
    return state_->error();
}

} // namespace zeta::indigo::wire
