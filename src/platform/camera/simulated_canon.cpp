/*
 * Simulates a Canon body on top of a SimulatedCamera by installing handlers for the Canon vendor
 * operations, all working on one shared State of settings, custom-function groups, card files and
 * logs. Each event is a record: a size word, a type word and a payload. GetEvent answers with a
 * batch of these records, closed by an end record. The first GetEvent after the host enters event
 * mode reports every setting's value and allowed list and the custom functions. Later batches
 * carry only queued changes and files whose writing gap has passed and whose hold was released.
 * Host writes through SetDevicePropValueEx and the test's own setters both go through
 * State::change. Releases either take a picture at once or open a bulb exposure that the matching
 * release-off operation completes. Every handler that touches State, and every public method, runs
 * under State's mutex.
 */
#include "platform/camera/simulated_canon.h"

#include "platform/camera/star_field.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

namespace zeta::platform {

namespace canon_records {

namespace {
// Writes little-endian, least significant byte first: 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
} // namespace

// Each value becomes one 4-byte word, so words({8, 0}) is 8 bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        put32(out, v);
    return out;
}

// The size word counts the 8-byte header as well as the payload: value() has an 8-byte payload and
// so gives a 16-byte record of size 16.
std::vector<uint8_t> record(uint32_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = words({static_cast<uint32_t>(payload.size() + 8), type});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> value(uint16_t code, uint32_t v) {
    return record(PTPEventCodeCanonPropValueChanged, words({code, v}));
}

// The eight words are 32 bytes, so with the record header the name starts 40 bytes in; the storage
// word matches the one objectInfo reports.
std::vector<uint8_t> objectAdded(uint32_t handle, const std::string& name) {
    // Handle, then storage, parent, format, size and the rest up to the name at +40.
    std::vector<uint8_t> payload = words({handle, 0x00010001, 0, 0, 0, 0, 0, 0});
    // The name goes out as its plain bytes with one zero after it, not as a PTP string.
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0);
    return record(PTPEventCodeCanonObjectAddedEx, payload);
}

// The empty record of size 8 and type 0 that closes every GetEvent answer, even one with nothing
// to report.
std::vector<uint8_t> end() {
    return words({8, 0});
}

} // namespace canon_records

namespace {

using canon_records::put32;

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A PTP string: its length in characters with the terminating zero, then UTF-16LE.
void putString(std::vector<uint8_t>& out, const std::string& text) {
    // An empty text is a lone zero length byte with no characters and no terminator.
    if (text.empty()) {
        out.push_back(0);
        return;
    }
    // With the terminator counted, "IMG_0001.JPG" (12 characters) gets length 13 and is followed
    // by 26 bytes.
    out.push_back(static_cast<uint8_t>(text.size() + 1));
    // Each byte is widened, as unsigned, to one 16-bit unit.
    for (char c : text)
        put16(out, static_cast<uint8_t>(c));
    put16(out, 0);
}
using canon_records::record;
using canon_records::words;
using Clock = SimulatedCanon::Clock;

constexpr uint16_t kImageFormat = PTPPropertyCodeCanonImageFormat;
constexpr uint16_t kCustomFunctions = PTPPropertyCodeCanonCustomFuncEx;
constexpr uint16_t kAEMode = PTPPropertyCodeCanonAutoExposureMode;
constexpr uint16_t kShutterSpeed = PTPPropertyCodeCanonShutterSpeed;
constexpr uint16_t kViewfinderOutput = PTPPropertyCodeCanonEVFOutputDevice;
// File handles count up from here, one for each stored file.
constexpr uint32_t kFirstHandle = 0x91A00001;

// One setting of the body: datatype (PTP code; 0 marks the image format), value, allowed values.
struct Setting {
    // Integer types are masked to their width on write; the image format keeps a 64-bit value of
    // one or two groups.
    uint16_t type = PTPDataTypeUInt16;
    std::variant<uint64_t, std::string> value = uint64_t{0};
    // An empty list means no AvailListChanged record is sent for the setting.
    std::vector<uint64_t> allowed;
};

struct CustomFunction {
    uint16_t id;
    std::vector<uint32_t> values;
};

// Gives 0 when fewer than 4 bytes remain at `at`, so callers check lengths themselves before
// trusting a read.
uint32_t read32(const std::vector<uint8_t>& data, std::size_t at) {
    if (at + 4 > data.size()) return 0;
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// Keeps the low byte of each word, `a` in the top byte: packGroup(0x10, 0x01, 0x00, 0x03) is
// 0x10010003.
uint32_t packGroup(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

// The wire form of an image format: a group count, then four words a group.
void putImageFormat(std::vector<uint8_t>& out, uint64_t format) {
    std::vector<uint32_t> groups;
    // The high group, if any, is written first: 0x1001000310060004 gives count 2, then 0x10, 0x01,
    // 0x00, 0x03 and 0x10, 0x06, 0x00, 0x04.
    if (format >> 32) groups.push_back(static_cast<uint32_t>(format >> 32));
    groups.push_back(static_cast<uint32_t>(format));
    put32(out, static_cast<uint32_t>(groups.size()));
    for (uint32_t g : groups)
        for (int shift : {24, 16, 8, 0})
            put32(out, (g >> shift) & 0xFF);
}

} // namespace

// Everything the handlers and public methods share; every member is read and written only under
// `mutex`.
struct SimulatedCanon::State {
    SimulatedCanonScript script;
    mutable std::mutex mutex;
    // Kept in a map, so full reports and GetDeviceInfoEx list the settings in ascending code
    // order.
    std::map<uint16_t, Setting> settings;
    std::map<uint32_t, std::vector<CustomFunction>> customFunctions; // by group number
    // While false, change() queues nothing, because the coming full report carries every current
    // value anyway.
    bool reportedAll = false;
    std::vector<uint8_t> pending; // records for the next GetEvent
    // Files of a picture after its first, still being written to the card: announced once the
    // gap has passed and, when held, released.
    struct Writing {
        // The ObjectAddedEx record, ready to queue.
        std::vector<uint8_t> record;
        // The time the record may go out: the card's gap after the moment it was queued, or that
        // moment itself for a first file.
        Clock::time_point due;
        bool held;
        // The card's release count when the file was queued; a held file goes out once the count
        // has grown past it.
        int releases;
    };
    // Kept in order: getEvent stops at the first file not ready, so a later file never overtakes
    // an earlier one.
    std::vector<Writing> writing;
    // The camera's card, from which announce() and getEvent() read the hold, the release count and
    // the gap.
    std::shared_ptr<SimulatedCard> card;
    struct File {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    // Read by both GetObject operations and GetObjectInfo, and emptied one handle at a time by
    // DeleteObject.
    std::map<uint32_t, File> files;

    // The format follows the name's suffix, and the storage word matches the one in the
    // ObjectAddedEx record.
    static std::vector<uint8_t> objectInfo(const File& file) {
        // The suffix check is case-sensitive, so a name ending ".cr2" is described as JPEG.
        const bool raw = file.name.ends_with(".CR2");
        std::vector<uint8_t> out;
        put32(out, 0x00010001);
        put16(out, raw ? uint16_t{PTPObjectFormatCanonCR2} : uint16_t{PTPObjectFormatJPEG});
        put16(out, 0); // protection
        put32(out, static_cast<uint32_t>(file.bytes.size()));
        put16(out, 0); // no thumbnail
        for (int i = 0; i < 6; ++i)
            put32(out, 0); // thumbnail and image sizes, bit depth
        put32(out, 0);     // parent
        put16(out, 0);     // association
        // Association description and sequence number; the filename, two dates and empty keywords
        // follow.
        put32(out, 0);
        put32(out, 0);
        putString(out, file.name);
        putString(out, "20240101T120000");
        putString(out, "20240101T120000");
        putString(out, "");
        return out;
    }
    // Only ever incremented, so a deleted file's handle is never given out again.
    uint32_t nextHandle = kFirstHandle;
    // Picture names use this number modulo 10000, so picture 10000 is named IMG_0000.
    int pictureNumber = 0;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures;
    // A value of 1 makes every full press answer OK with parameter 1 without taking a picture; any
    // other value is echoed back after a picture or an opened exposure.
    uint32_t releaseParameter = 0;
    // Set by a press that opens a bulb exposure; the next release-off or BulbEnd takes the
    // picture.
    bool exposing = false;
    // How many more GetViewFinderData requests answer NotReady after the output was switched on.
    int warmUpLeft = 0;
    // DriveLens answers NotReady until this time after the viewfinder output was switched off.
    Clock::time_point switchingOffUntil{};
    int frames = 0;
    // Response codes answered by DriveLens, one for each request, ahead of every other check.
    std::vector<uint16_t> lensFailures;
    std::vector<Press> presses;
    std::vector<Step> steps;
    int32_t lensPosition = 0; // 0 is the sharpest
    bool bahtinovMask = false;
    // Recorded only; nothing reads it back.
    uint32_t remoteMode = 0;
    // Zero makes GetEvent answer with just the end record and keeps everything queued.
    uint32_t eventMode = 0;

    // Gives 0 both for a code that is not a setting and for a string setting, so neither can be
    // told apart from a value of 0.
    uint64_t number(uint16_t code) const {
        const auto found = settings.find(code);
        if (found == settings.end()) return 0;
        const auto* v = std::get_if<uint64_t>(&found->second.value);
        return v ? *v : 0;
    }
    // Either of these values makes a full press open an exposure instead of taking a timed
    // picture.
    bool bulb() const { return number(kAEMode) == 4 || number(kShutterSpeed) == 0x0C; }

    // Integer values go out as one 32-bit word whatever the datatype, strings as their bytes plus
    // a zero, and the image format in group form.
    void putValue(std::vector<uint8_t>& out, uint16_t code, const Setting& s) const {
        std::vector<uint8_t> payload = words({code});
        if (s.type == 0) {
            putImageFormat(payload, std::get<uint64_t>(s.value));
        } else if (const auto* text = std::get_if<std::string>(&s.value)) {
            payload.insert(payload.end(), text->begin(), text->end());
            payload.push_back(0);
        } else {
            put32(payload, static_cast<uint32_t>(std::get<uint64_t>(s.value)));
        }
        const auto r = record(PTPEventCodeCanonPropValueChanged, payload);
        out.insert(out.end(), r.begin(), r.end());
    }

    void putList(std::vector<uint8_t>& out, uint16_t code, const Setting& s) const {
        if (s.allowed.empty()) return;
        // Shutter speed's eight allowed values give a payload of 12 + 32 bytes, which is a 52-byte
        // record.
        std::vector<uint8_t> payload = words({code, 3, static_cast<uint32_t>(s.allowed.size())});
        for (uint64_t v : s.allowed) {
            if (s.type == 0)
                putImageFormat(payload, v);
            else
                put32(payload, static_cast<uint32_t>(v));
        }
        const auto r = record(PTPEventCodeCanonAvailListChanged, payload);
        out.insert(out.end(), r.begin(), r.end());
    }

    // Each group is its number, a size word, an item count, and then for each item its id, its
    // value count and its values.
    void putCustomFunctions(std::vector<uint8_t>& out) const {
        std::vector<uint8_t> groups;
        for (const auto& [number, items] : customFunctions) {
            std::vector<uint8_t> body = words({static_cast<uint32_t>(items.size())});
            for (const CustomFunction& item : items) {
                put32(body, item.id);
                put32(body, static_cast<uint32_t>(item.values.size()));
                for (uint32_t v : item.values)
                    put32(body, v);
            }
            put32(groups, number);
            // Group 6 with the one item {0x060F, {0}} has a 16-byte body, so the size word is 20
            // and the group takes 24 bytes.
            put32(groups, static_cast<uint32_t>(body.size() + 4)); // counts its own size word
            groups.insert(groups.end(), body.begin(), body.end());
        }
        // The size word here is the group bytes plus 8, covering itself and the group count.
        std::vector<uint8_t> payload = words({kCustomFunctions, static_cast<uint32_t>(groups.size() + 8),
                                              static_cast<uint32_t>(customFunctions.size())});
        payload.insert(payload.end(), groups.begin(), groups.end());
        const auto r = record(PTPEventCodeCanonPropValueChanged, payload);
        out.insert(out.end(), r.begin(), r.end());
    }

    std::vector<uint8_t> getEvent() {
        std::vector<uint8_t> out;
        // Reporting happens once per entry into event mode, because SetEventMode clears
        // reportedAll.
        if (!reportedAll) {
            reportedAll = true;
            // With listsBeforeValues every allowed list comes before any value; otherwise each
            // list follows its own value.
            if (script.listsBeforeValues) {
                for (const auto& [code, s] : settings)
                    putList(out, code, s);
            }
            for (const auto& [code, s] : settings) {
                putValue(out, code, s);
                if (!script.listsBeforeValues) putList(out, code, s);
            }
            putCustomFunctions(out);
        }
        for (auto it = writing.begin(); it != writing.end();) {
            // A file that was not held needs only its due time; a held file also needs a
            // releaseFiles() after it was queued.
            const bool released = !it->held || card->releases.load() > it->releases;
            if (!released || Clock::now() < it->due) break;
            pending.insert(pending.end(), it->record.begin(), it->record.end());
            it = writing.erase(it);
        }
        // Clearing `pending` after copying means each record goes out in exactly one batch.
        out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
        const auto e = canon_records::end();
        out.insert(out.end(), e.begin(), e.end());
        return out;
    }

    // Unknown codes are ignored silently; `off` is true only for the integer value 0.
    void change(uint16_t code, std::variant<uint64_t, std::string> value) {
        auto found = settings.find(code);
        if (found == settings.end()) return;
        const bool off = value == decltype(value){uint64_t{0}};
        // Both viewfinder checks read the old value, so they must run before the assignment below:
        // only a switch from 0 to non-zero starts the warm-up, and only the reverse starts the
        // switch-off window.
        if (code == kViewfinderOutput && number(code) == 0 && !off) warmUpLeft = script.viewfinderWarmUp;
        if (code == kViewfinderOutput && number(code) != 0 && off)
            switchingOffUntil = Clock::now() + script.viewfinderSwitchOff;
        found->second.value = std::move(value);
        // Before the full report nothing is queued, since that report will carry the new value.
        if (reportedAll) putValue(pending, code, found->second);
    }

    // The file-th file of a picture (from 0): a picture's first file alone is announced at once,
    // unless held.
    uint32_t announce(const std::string& name, std::vector<uint8_t> bytes, std::size_t file = 0) {
        // The file is stored before it is announced, so GetObject can already read it while the
        // record waits.
        const uint32_t handle = nextHandle++;
        files[handle] = File{name, std::move(bytes)};
        const auto r = canon_records::objectAdded(handle, name);
        const int hold = card->hold.load();
        // With AfterFirst only files after the first are held, so file 0 can go out while file 1
        // waits for a release.
        const bool held = hold == SimulatedCard::All || (hold == SimulatedCard::AfterFirst && file > 0);
        // Behind a file still being written, in order.
        if (held || (file > 0 && card->gapMilliseconds.load() > 0) || !writing.empty())
            writing.push_back({r, Clock::now() + std::chrono::milliseconds(file > 0 ? card->gapMilliseconds.load() : 0),
                               held, card->releases.load()});
        else
            pending.insert(pending.end(), r.begin(), r.end());
        return handle;
    }

    // The picture as files by the image format, each group one file, in the format's order.
    void takePicture() {
        // The card's count is shared with the camera, so picturesTaken() counts pictures from
        // either side.
        const int n = ++pictureNumber;
        card->pictures.fetch_add(1);
        const uint64_t format = number(kImageFormat);
        std::vector<uint32_t> groups;
        // Split as in putImageFormat, high group first: 0x1001000310060004 gives a JPG file and
        // then a CR2 file.
        if (format >> 32) groups.push_back(static_cast<uint32_t>(format >> 32));
        groups.push_back(static_cast<uint32_t>(format));
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const uint32_t g = groups[i];
            // A group whose second-highest byte is 6 becomes a CR2 raw file; any other group
            // becomes a JPEG.
            const bool raw = ((g >> 16) & 0xFF) == 6;
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.%s", n % 10000, raw ? "CR2" : "JPG");
            StarFieldScene scene;
            scene.defocus = lensPosition;
            scene.bahtinovMask = bahtinovMask;
            scene.frame = static_cast<uint32_t>(n);
            // The lens position and mask at the moment of the picture shape the star field in both
            // kinds of file.
            auto bytes = raw ? simulatedRaw(scene, {"Canon", script.model, true}) : starFieldJPEG(scene);
            pictures.emplace_back(name, bytes);
            // A long run keeps no more than the last pictures' files.
            if (pictures.size() > kPicturesKept) pictures.erase(pictures.begin());
            // The group's index is passed, so only the first file of a picture can be announced
            // without waiting.
            announce(name, std::move(bytes), i);
        }
    }

    // SetDevicePropValueEx: u32 size, u32 code, then the value.
    uint16_t write(const std::vector<uint8_t>& data) {
        // The leading size word must equal the whole length, and 12 bytes is the least: size, code
        // and one value word.
        if (data.size() < 12 || read32(data, 0) != data.size()) return PTPResponseCodeInvalidDevicePropValue;
        const uint16_t code = static_cast<uint16_t>(read32(data, 4));
        // Custom functions are not in `settings`, so they must be handled before the lookup that
        // refuses unknown codes.
        if (code == kCustomFunctions) return writeCustomFunctions(data);
        const auto found = settings.find(code);
        if (found == settings.end()) return PTPResponseCodeCanonOperationRefused;
        const Setting& s = found->second;
        if (s.type == 0) {
            const uint32_t count = read32(data, 8);
            // A two-group format must be exactly 12 + 32 = 44 bytes long, and a one-group format
            // 28.
            if ((count != 1 && count != 2) || data.size() != 12 + 16 * count)
                return PTPResponseCodeInvalidDevicePropValue;
            uint64_t format = 0;
            for (uint32_t g = 0; g < count; ++g) {
                const std::size_t at = 12 + 16 * g;
                // The first group sent becomes the high 32 bits, matching the order putImageFormat
                // writes.
                format = format << 32 |
                         packGroup(read32(data, at), read32(data, at + 4), read32(data, at + 8), read32(data, at + 12));
            }
            change(code, format);
        } else if (s.type == PTPDataTypeString) {
            // The text runs from offset 8 up to its first zero byte, or to the end when there is
            // none.
            std::string text(data.begin() + 8, data.end());
            if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            change(code, text);
        } else {
            const uint32_t slot = read32(data, 8);
            // Masks by datatype order: a UInt8 setting written 0x1FF stores 0xFF, and a signed
            // 8-bit value such as 0xF8 stays 0xF8.
            const uint64_t v = s.type <= PTPDataTypeUInt8    ? slot & 0xFF
                               : s.type <= PTPDataTypeUInt16 ? slot & 0xFFFF
                                                             : slot;
            change(code, v);
        }
        return PTPResponseCodeOK;
    }

    // One group as the host sends it back: S + 12, 1, group number, S, item count, items.
    uint16_t writeCustomFunctions(const std::vector<uint8_t>& data) {
        const std::size_t at = 8;
        const uint32_t size = read32(data, at);
        // The size word at offset 8 plus the 8 bytes before it must equal the length, and the
        // following word must be 1.
        if (size + 8 != data.size() || read32(data, at + 4) != 1) return PTPResponseCodeInvalidDevicePropValue;
        const uint32_t group = read32(data, at + 8);
        auto found = customFunctions.find(group);
        // Only groups the body already has are accepted, so a write can replace a group but never
        // add one.
        if (found == customFunctions.end()) return PTPResponseCodeInvalidDevicePropValue;
        std::vector<CustomFunction> items;
        // Items begin at offset 28, after the group number at 16, the second size word at 20 and
        // the item count at 24.
        std::size_t pos = at + 20;
        const uint32_t count = read32(data, at + 16);
        for (uint32_t i = 0; i < count; ++i) {
            if (pos + 8 > data.size()) return PTPResponseCodeInvalidDevicePropValue;
            CustomFunction item{static_cast<uint16_t>(read32(data, pos)), {}};
            const uint32_t m = read32(data, pos + 4);
            pos += 8;
            // The value count is checked against the bytes left before any value is read, so an
            // oversized count is refused without reading past the end.
            if (m > (data.size() - pos) / 4) return PTPResponseCodeInvalidDevicePropValue;
            for (uint32_t k = 0; k < m; ++k, pos += 4)
                item.values.push_back(read32(data, pos));
            items.push_back(std::move(item));
        }
        // The whole group is replaced, so items the host leaves out are gone afterwards.
        found->second = std::move(items);
        if (reportedAll) putCustomFunctions(pending);
        return PTPResponseCodeOK;
    }

    // Every press is logged with its time, including half presses and refused ones.
    void press(uint16_t operation) { presses.push_back(Press{operation, Clock::now()}); }
};

SimulatedCanon::SimulatedCanon(SimulatedCanonScript script)
    : state_(std::make_shared<State>()),
      camera_(std::make_shared<SimulatedCamera>(script.model, 0x04A9, script.productID)) {
    State& s = *state_;
    s.script = script;
    s.card = camera_->card();
    // Stored on the card, which is where announce() reads the gap.
    s.card->gapMilliseconds.store(script.fileGap.count());

    using Values = std::vector<uint64_t>;
    // A later call for the same code replaces the earlier setting.
    auto setting = [&](uint16_t code, uint16_t type, uint64_t value, Values allowed) {
        s.settings[code] = Setting{type, value, std::move(allowed)};
    };
    setting(0xD101, PTPDataTypeUInt16, 0x28, {0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33});
    setting(kShutterSpeed, PTPDataTypeUInt16, 0x68, {0x0C, 0x10, 0x38, 0x48, 0x58, 0x68, 0x78, 0x88});
    setting(0xD103, PTPDataTypeUInt16, 0x48, {0x48, 0x50, 0x58, 0x60, 0x68});
    setting(0xD104, PTPDataTypeUInt8, 0, {0xF8, 0xFB, 0xFD, 0x00, 0x03, 0x05, 0x08});
    setting(kAEMode, PTPDataTypeUInt16, 3, {0, 1, 2, 3, 4});
    setting(PTPPropertyCodeCanonDriveMode, PTPDataTypeUInt16, 0, {0x00, 0x01, 0x10, 0x11});
    setting(0xD107, PTPDataTypeUInt8, 3, {1, 3, 4, 5});
    setting(0xD108, PTPDataTypeUInt16, 0, {0, 1, 2});
    setting(0xD109, PTPDataTypeUInt8, 0, {0, 1, 2, 3, 4, 5, 8});
    setting(0xD10F, PTPDataTypeUInt16, 1, {1, 2});
    setting(0xD110, PTPDataTypeUInt8, 0x81, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87});
    setting(0xD111, PTPDataTypeUInt16, 2, {});
    // The two-group allowed value is the one that makes a picture yield a JPG and then a CR2.
    setting(kImageFormat, 0, 0x10010003, {0x10010003, 0x10010002, 0x10060004, 0x1001000310060004});
    setting(PTPPropertyCodeCanonEVFMode, PTPDataTypeUInt16, 0, {0, 1});
    setting(kViewfinderOutput, PTPDataTypeUInt16, 0, {0, 1, 2});
    // Only when present does this code appear in GetDeviceInfoEx and in the full report.
    if (script.mirrorUpSetting) setting(PTPPropertyCodeCanonMirrorUpSetting, PTPDataTypeUInt16, 0, {0, 1});
    // A string setting with no allowed list, so it gets a value record but no list record.
    s.settings[0xD1D8] = Setting{PTPDataTypeString, std::string("EF24-105mm f/4L IS USM"), {}};
    s.customFunctions[1] = {{0x0101, {0}}, {0x010F, {0, 1}}};
    s.customFunctions[6] = {{0x060F, {0}}};

    SimulatedDeviceInfo info = camera_->deviceInfo();
    info.vendorExtension = PTPVendorExtensionCanon;
    info.vendorExtensionDesc = "Canon PTP Extensions";
    info.manufacturer = "Canon Inc.";
    info.model = script.model;
    // The standard capture operation is removed from the advertised operations; pictures are taken
    // only through the vendor releases.
    info.operations.erase(
        std::remove(info.operations.begin(), info.operations.end(), uint16_t{PTPRequestCodeInitiateCapture}),
        info.operations.end());
    for (uint16_t code :
         {PTPRequestCodeCanonGetObject, PTPRequestCodeCanonDeleteObject, PTPRequestCodeCanonGetDeviceInfoEx,
          PTPRequestCodeCanonRemoteRelease, PTPRequestCodeCanonSetDevicePropValueEx, PTPRequestCodeCanonSetRemoteMode,
          PTPRequestCodeCanonSetEventMode, PTPRequestCodeCanonGetEvent, PTPRequestCodeCanonSetUILock,
          PTPRequestCodeCanonResetUILock, PTPRequestCodeCanonGetViewFinderData, PTPRequestCodeCanonDoAf,
          PTPRequestCodeCanonDriveLens, PTPRequestCodeCanonZoom, PTPRequestCodeCanonAfCancel})
        info.operations.push_back(code);
    // Only the advertised pair depends on the script; handlers for all four operations are
    // installed below either way.
    const std::vector<uint16_t> release =
        script.remoteReleaseOn
            ? std::vector<uint16_t>{PTPRequestCodeCanonRemoteReleaseOn, PTPRequestCodeCanonRemoteReleaseOff}
            : std::vector<uint16_t>{PTPRequestCodeCanonBulbStart, PTPRequestCodeCanonBulbEnd};
    info.operations.insert(info.operations.end(), release.begin(), release.end());
    info.properties = {PTPPropertyCodeBatteryLevel};
    camera_->setDeviceInfo(info);
    // A read-only battery level of 100, in a range of 0 to 100 in steps of 25.
    camera_->setProperty({PTPPropertyCodeBatteryLevel, PTPDataTypeUInt8, false, int64_t{100}, int64_t{100},
                          std::nullopt, std::vector<SimulatedProperty::Value>{int64_t{0}, int64_t{100}, int64_t{25}}});

    // The handlers hold the state, and the camera only weakly: it owns them.
    const std::shared_ptr<State> state = state_;
    // Touches no state, so it takes no lock.
    auto ok = [](const SimulatedRequest&) {
        return SimulatedReply{};
    };
    auto locked = [state](auto&& body) {
        return [state, body](const SimulatedRequest& request) {
            std::lock_guard lock(state->mutex);
            return body(*state, request);
        };
    };
    // A request without parameters looks up handle 0.
    auto first = [](const SimulatedRequest& request) {
        return request.parameters.empty() ? 0u : request.parameters[0];
    };

    // A zero word and an event count of 3 with its codes, then a property count of the settings
    // plus two: the battery level and the custom functions.
    camera_->setHandler(PTPRequestCodeCanonGetDeviceInfoEx, locked([](State& st, const SimulatedRequest&) {
                            std::vector<uint8_t> data =
                                words({0, 3, PTPEventCodeCanonObjectAddedEx, PTPEventCodeCanonPropValueChanged,
                                       PTPEventCodeCanonAvailListChanged});
                            put32(data, static_cast<uint32_t>(st.settings.size() + 2));
                            put32(data, PTPPropertyCodeBatteryLevel);
                            for (const auto& [code, setting] : st.settings)
                                put32(data, code);
                            put32(data, kCustomFunctions);
                            return SimulatedReply{PTPResponseCodeOK, {}, std::move(data)};
                        }));
    // Recorded only; no handler reads remoteMode.
    camera_->setHandler(PTPRequestCodeCanonSetRemoteMode, locked([first](State& st, const SimulatedRequest& r) {
                            st.remoteMode = first(r);
                            return SimulatedReply{};
                        }));
    camera_->setHandler(PTPRequestCodeCanonSetEventMode, locked([first](State& st, const SimulatedRequest& r) {
                            st.eventMode = first(r);
                            // Each host entering event mode learns every setting again, as a
                            // body does for a new session.
                            if (st.eventMode != 0) st.reportedAll = false;
                            return SimulatedReply{};
                        }));
    camera_->setHandler(PTPRequestCodeCanonGetEvent, locked([](State& st, const SimulatedRequest&) {
                            // Outside event mode the body keeps its news.
                            if (st.eventMode == 0) return SimulatedReply{PTPResponseCodeOK, {}, canon_records::end()};
                            return SimulatedReply{PTPResponseCodeOK, {}, st.getEvent()};
                        }));
    camera_->setHandler(PTPRequestCodeCanonSetDevicePropValueEx, locked([](State& st, const SimulatedRequest& r) {
                            return SimulatedReply{st.write(r.data), {}, std::nullopt};
                        }));
    // A handle not on the card, including one already deleted, answers InvalidObjectHandle.
    camera_->setHandler(PTPRequestCodeCanonGetObject, locked([first](State& st, const SimulatedRequest& r) {
                            const auto found = st.files.find(first(r));
                            if (found == st.files.end())
                                return SimulatedReply{PTPResponseCodeInvalidObjectHandle, {}, std::nullopt};
                            return SimulatedReply{PTPResponseCodeOK, {}, found->second.bytes};
                        }));
    // Initiators that read the card the standard way get the same bytes.
    camera_->setHandler(PTPRequestCodeGetObject, locked([first](State& st, const SimulatedRequest& r) {
                            const auto found = st.files.find(first(r));
                            if (found == st.files.end())
                                return SimulatedReply{PTPResponseCodeInvalidObjectHandle, {}, std::nullopt};
                            return SimulatedReply{PTPResponseCodeOK, {}, found->second.bytes};
                        }));
    // The files of the card, described as the standard ObjectInfo dataset.
    camera_->setHandler(PTPRequestCodeGetObjectInfo, locked([first](State& st, const SimulatedRequest& r) {
                            const auto found = st.files.find(first(r));
                            if (found == st.files.end())
                                return SimulatedReply{PTPResponseCodeInvalidObjectHandle, {}, std::nullopt};
                            return SimulatedReply{PTPResponseCodeOK, {}, State::objectInfo(found->second)};
                        }));
    camera_->setHandler(PTPRequestCodeCanonDeleteObject, locked([first](State& st, const SimulatedRequest& r) {
                            // erase() returns the number of files removed, so a second delete of
                            // the same handle fails.
                            return SimulatedReply{st.files.erase(first(r))
                                                      ? uint16_t{PTPResponseCodeOK}
                                                      : uint16_t{PTPResponseCodeInvalidObjectHandle},
                                                  {},
                                                  std::nullopt};
                        }));
    // A full press: a timed picture is taken at once, a bulb one when the release lets go.
    auto pressed = [](State& st, const SimulatedRequest& r) {
        st.press(r.operationCode);
        // RemoteReleaseOn 1 is a half press: it focuses and takes nothing.
        const bool halfPress = r.operationCode == PTPRequestCodeCanonRemoteReleaseOn && !r.parameters.empty() &&
                               (r.parameters[0] & 2) == 0;
        if (halfPress) return SimulatedReply{};
        if (st.releaseParameter == 1) return SimulatedReply{PTPResponseCodeOK, {1}, std::nullopt};
        // BulbStart always opens an exposure; the other releases open one only while bulb() holds.
        if (r.operationCode == PTPRequestCodeCanonBulbStart || st.bulb())
            st.exposing = true;
        else
            st.takePicture();
        return SimulatedReply{PTPResponseCodeOK, {st.releaseParameter}, std::nullopt};
    };
    camera_->setHandler(PTPRequestCodeCanonRemoteReleaseOn, locked(pressed));
    camera_->setHandler(PTPRequestCodeCanonRemoteRelease, locked(pressed));
    camera_->setHandler(PTPRequestCodeCanonBulbStart, locked(pressed));
    // A release with no exposure open is only logged and takes nothing.
    auto released = [](State& st, const SimulatedRequest& r) {
        st.press(r.operationCode);
        if (st.exposing) {
            st.exposing = false;
            st.takePicture();
        }
        return SimulatedReply{};
    };
    camera_->setHandler(PTPRequestCodeCanonRemoteReleaseOff, locked(released));
    camera_->setHandler(PTPRequestCodeCanonBulbEnd, locked(released));
    camera_->setHandler(PTPRequestCodeCanonGetViewFinderData, locked([](State& st, const SimulatedRequest&) {
                            // While the output is 0 nothing is consumed unless a warm-up is left;
                            // with a warm-up of 2, the third request after switching on gets a
                            // frame.
                            if (st.number(kViewfinderOutput) == 0 || st.warmUpLeft > 0) {
                                if (st.warmUpLeft > 0) --st.warmUpLeft;
                                return SimulatedReply{PTPResponseCodeCanonNotReady, {}, std::nullopt};
                            }
                            // An information record first, then the frame.
                            std::vector<uint8_t> data = record(2, words({1, 0, 0, 0}));
                            const auto frame = record(1, SimulatedCamera::sampleJPEG(st.frames++ % 8));
                            data.insert(data.end(), frame.begin(), frame.end());
                            return SimulatedReply{PTPResponseCodeOK, {}, std::move(data)};
                        }));
    // One step a request, only with the viewfinder on.
    camera_->setHandler(PTPRequestCodeCanonDriveLens, locked([first](State& st, const SimulatedRequest& r) {
                            const uint32_t parameter = first(r);
                            // Every request is logged, even one that fails or is refused.
                            st.steps.push_back(Step{parameter, Clock::now()});
                            if (!st.lensFailures.empty()) {
                                const uint16_t code = st.lensFailures.front();
                                st.lensFailures.erase(st.lensFailures.begin());
                                return SimulatedReply{code, {}, std::nullopt};
                            }
                            if (st.number(kViewfinderOutput) == 0 || Clock::now() < st.switchingOffUntil)
                                return SimulatedReply{PTPResponseCodeCanonNotReady, {}, std::nullopt};
                            // The low 15 bits give the distance and bit 0x8000 the direction:
                            // 0x8003 moves the lens by -3 and 0x0005 by +5.
                            const int32_t distance = static_cast<int32_t>(parameter & 0x7FFF);
                            st.lensPosition += (parameter & 0x8000) ? -distance : distance;
                            return SimulatedReply{};
                        }));
    // Accepted and answered OK with no effect on the body.
    for (uint16_t code : {PTPRequestCodeCanonSetUILock, PTPRequestCodeCanonResetUILock, PTPRequestCodeCanonDoAf,
                          PTPRequestCodeCanonAfCancel, PTPRequestCodeCanonZoom})
        camera_->setHandler(code, ok);
}

SimulatedCanon::~SimulatedCanon() = default;

// Goes through change(), so the viewfinder timings and queued records follow just as they do for a
// host write; unknown codes are ignored.
void SimulatedCanon::setValue(uint16_t code, uint32_t value) {
    std::lock_guard lock(state_->mutex);
    state_->change(code, uint64_t{value});
}

// Only the low 32 bits: for a two-group image format this is the second group.
uint32_t SimulatedCanon::value(uint16_t code) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<uint32_t>(state_->number(code));
}

void SimulatedCanon::setImageFormat(uint64_t format) {
    std::lock_guard lock(state_->mutex);
    state_->change(kImageFormat, format);
}

// The bytes are appended as given and go out, unchecked, before the end record of the next
// GetEvent made in event mode.
void SimulatedCanon::queueRecords(std::vector<uint8_t> records) {
    std::lock_guard lock(state_->mutex);
    state_->pending.insert(state_->pending.end(), records.begin(), records.end());
}

// Treated as the first file of a picture, so only a hold of All or files already waiting delay it.
uint32_t SimulatedCanon::announceFile(const std::string& name, std::vector<uint8_t> bytes) {
    std::lock_guard lock(state_->mutex);
    return state_->announce(name, std::move(bytes));
}

bool SimulatedCanon::hasFile(uint32_t handle) const {
    std::lock_guard lock(state_->mutex);
    return state_->files.count(handle) != 0;
}

// The first matching id in group order wins; an unknown id gives an empty list, the same as a
// function with no values.
std::vector<uint32_t> SimulatedCanon::customFunction(uint16_t id) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& [group, items] : state_->customFunctions)
        for (const CustomFunction& item : items)
            if (item.id == id) return item.values;
    return {};
}

void SimulatedCanon::setReleaseParameter(uint32_t parameter) {
    std::lock_guard lock(state_->mutex);
    state_->releaseParameter = parameter;
}

void SimulatedCanon::setBahtinovMask(bool mask) {
    std::lock_guard lock(state_->mutex);
    state_->bahtinovMask = mask;
}

// Each of the next `times` DriveLens requests gets this code, before the viewfinder checks.
void SimulatedCanon::failDriveLens(uint16_t responseCode, int times) {
    std::lock_guard lock(state_->mutex);
    state_->lensFailures.insert(state_->lensFailures.end(), static_cast<std::size_t>(times), responseCode);
}

// Copies are taken under the lock, so later presses do not change a list already returned.
std::vector<SimulatedCanon::Press> SimulatedCanon::presses() const {
    std::lock_guard lock(state_->mutex);
    return state_->presses;
}

std::vector<SimulatedCanon::Step> SimulatedCanon::lensSteps() const {
    std::lock_guard lock(state_->mutex);
    return state_->steps;
}

int32_t SimulatedCanon::lensPosition() const {
    std::lock_guard lock(state_->mutex);
    return state_->lensPosition;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> SimulatedCanon::pictures() const {
    std::lock_guard lock(state_->mutex);
    return state_->pictures;
}

} // namespace zeta::platform
