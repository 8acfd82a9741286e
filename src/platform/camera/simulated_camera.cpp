/*
 * Simulates a PTP camera behind a USB-like port, so host code can run without hardware.
 * SimulatedCamera and each Port it opens share one State through a shared_ptr, guarded by a
 * recursive mutex. The host's bulkOut bytes are cut into containers by takeContainers, which
 * leaves one pending request. That request is answered lazily, when the host reads bulkIn or sends
 * its next command: answerPending picks an injected fault, a registered handler or builtIn, and
 * writes the data and response containers into the bulk-in queue. Events go to the interrupt queue
 * or a polled list. open must come before any traffic, and each open replaces the previous port's
 * queues.
 */
#include "platform/camera/simulated_camera.h"

#include "platform/camera/packet_queue.h"
#include "platform/camera/ptp_codes.h"
#include "platform/camera/ptp_usb_framing.h"
#include "platform/camera/star_field.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <turbojpeg.h>
#include <utility>

namespace zeta::platform {
namespace {

// Little-endian writers for the datasets the camera sends.
struct Writer {
    std::vector<uint8_t> bytes;
    Writer& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Writer& u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        return u8(static_cast<uint8_t>(v >> 8));
    }
    // Little-endian by composition: u32(0x00010001) emits 01 00 01 00, the low 16 bits first.
    Writer& u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        return u16(static_cast<uint16_t>(v >> 16));
    }
    // Writes the low `width` bytes, least significant first. integer(0x1234, 1) emits 34, and a
    // width of 0 emits nothing.
    Writer& integer(uint64_t v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // A PTP string is a count byte of UTF-16 units, including the terminating null, then the
    // units, then the null: "hi" becomes 03 68 00 69 00 00 00. Text longer than 254 characters is
    // cut so the count stays within 255. An empty text is the single byte 00 with no terminator.
    Writer& string(std::string_view text) {
        // ASCII and Latin-1 suffice for the camera's own texts.
        if (text.empty()) return u8(0);
        const std::size_t units = std::min<std::size_t>(text.size(), 254);
        u8(static_cast<uint8_t>(units + 1));
        for (std::size_t i = 0; i < units; ++i)
            u16(static_cast<unsigned char>(text[i]));
        return u16(0);
    }
    // Arrays are a 32-bit element count followed by the elements, so an empty vector writes four
    // zero bytes.
    Writer& array16(const std::vector<uint16_t>& values) {
        u32(static_cast<uint32_t>(values.size()));
        for (auto v : values)
            u16(v);
        return *this;
    }
    Writer& array32(const std::vector<uint32_t>& values) {
        u32(static_cast<uint32_t>(values.size()));
        for (auto v : values)
            u32(v);
        return *this;
    }
};

// Gives the byte width of the scalar datatypes 1 to 8, the signed and unsigned 8- to 64-bit
// integers of PTPDataType. The 128-bit, array and string types give 0, and readValue rejects such
// a type.
std::size_t widthOf(uint16_t type) {
    switch (type) {
    case 1:
    case 2:
        return 1;
    case 3:
    case 4:
        return 2;
    case 5:
    case 6:
        return 4;
    case 7:
    case 8:
        return 8;
    default:
        return 0;
    }
}

// Encodes a value in the property's datatype, converting between the variant's alternatives. A
// number sent as a string property becomes its decimal text; a string sent as a numeric property
// is parsed by stoll. The "0" prefix makes an empty string parse as 0, and parsing stops at the
// first non-digit, so "12ab" writes 12. The result is cut to the type's width, so -1 as UInt16
// writes FF FF.
void writeValue(Writer& w, uint16_t type, const SimulatedProperty::Value& value) {
    if (type == PTPDataTypeString) {
        w.string(std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                            : std::to_string(std::get<int64_t>(value)));
        return;
    }
    const int64_t number = std::holds_alternative<int64_t>(value) ? std::get<int64_t>(value)
                                                                  : std::stoll("0" + std::get<std::string>(value));
    w.integer(static_cast<uint64_t>(number), widthOf(type));
}

// Reads a value of the datatype from the whole of `data`; none when the size is wrong.
std::optional<SimulatedProperty::Value> readValue(uint16_t type, const std::vector<uint8_t>& data) {
    if (type == PTPDataTypeString) {
        if (data.empty()) return std::nullopt;
        // The count byte must match the payload exactly at 1 + 2 × count bytes: a count of 3 needs
        // 7 bytes, and any surplus or shortfall is refused. A lone 00 reads as the empty string.
        const std::size_t count = data[0];
        if (data.size() != 1 + 2 * count) return std::nullopt;
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned unit = data[1 + 2 * i] | (data[2 + 2 * i] << 8);
            // Stops at the first null unit. Units of 0x80 and above become '?', so only ASCII text
            // survives the round trip.
            if (unit == 0) break;
            text += static_cast<char>(unit < 0x80 ? unit : '?');
        }
        return text;
    }
    const std::size_t width = widthOf(type);
    if (width == 0 || data.size() != width) return std::nullopt;
    uint64_t v = 0;
    // Assembles the little-endian bytes from the last one down: bytes 34 12 as UInt16 give 0x1234.
    for (std::size_t i = width; i-- > 0;)
        v = (v << 8) | data[i];
    const bool isSigned = type == 1 || type == 3 || type == 5 || type == 7;
    // Signed types have odd codes. When the top bit of the value's width is set, every higher bit
    // is set too: Int16 bytes FE FF give 0xFFFE, bit 15 is set, v becomes all ones but the lowest
    // bit, and it casts to -2. A width of 8 needs no extension.
    if (isSigned && width < 8 && (v >> (width * 8 - 1)) & 1) v |= ~((uint64_t{1} << (width * 8)) - 1);
    return static_cast<int64_t>(v);
}

// Builds a 96 × 64 gradient and compresses it with TurboJPEG at quality 90 with 4:2:0 subsampling.
// The red channel shifts by 16 per step of `number` and wraps at 256, so numbers 16 apart give the
// same image. Any TurboJPEG failure yields an empty vector.
std::vector<uint8_t> sampleJPEGOf(int number) {
    constexpr int width = 96, height = 64;
    std::vector<uint8_t> rgb(width * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &rgb[(y * width + x) * 3];
            pixel[0] = static_cast<uint8_t>(x * 2 + number * 16);
            pixel[1] = static_cast<uint8_t>(y * 3);
            pixel[2] = 128;
        }
    }
    // The compressor handle and the output buffer that tjCompress2 allocates are both held by
    // unique_ptrs with TurboJPEG's release functions, so every return frees them. A pitch of 0 has
    // TurboJPEG take width × 3 as the row length.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle) return {};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed =
        tjCompress2(handle.get(), rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
    if (failed) return {};
    return std::vector<uint8_t>(jpeg, jpeg + size);
}

} // namespace

// Holds everything a camera shares with its ports; members are touched with `mutex` held. The
// mutex is recursive because a user handler runs inside answerPending with it held and may call
// back into the camera's own locking methods.
struct SimulatedCamera::State {
    std::recursive_mutex mutex;
    SimulatedDeviceInfo info;
    std::map<uint16_t, SimulatedProperty> properties;
    // Property codes in order of first registration, reported in DeviceInfo when info.properties
    // is empty; iterating the map would sort them instead.
    std::vector<uint16_t> propertyOrder;
    // Raw GetDevicePropDesc payloads that take precedence over `properties`. A code present only
    // here answers its description but not its value.
    std::map<uint16_t, std::vector<uint8_t>> descriptionOverrides;
    std::map<uint16_t, Handler> handlers;
    struct Object {
        std::string filename;
        std::vector<uint8_t> bytes;
        uint16_t format;
    };
    std::map<uint32_t, Object> objects;
    // Handles count up from 0x00010001 and are not reused, even after DeleteObject.
    uint32_t nextHandle = 0x00010001;
    std::optional<std::pair<std::string, std::vector<uint8_t>>> captureFile;
    std::optional<SimulatedRawFiles> rawFiles;
    std::vector<std::pair<uint16_t, uint32_t>> heldEvents; // of files on the card, not yet announced
    int captures = 0;
    int32_t lensPosition = 0; // 0 is the sharpest
    bool bahtinovMask = false;
    EventDelivery delivery = EventDelivery::interrupt;
    // Under polled delivery, events collect here as a code and first parameter until
    // takePolledEvents drains them.
    std::vector<std::pair<uint16_t, uint32_t>> polledEvents;

    // Fault injections still to apply, counted per operation. busy answers DeviceBusy without
    // running the operation; lost drops the response after any data phase.
    std::map<uint16_t, int> busy, lost;
    // Both are one-shot. truncate cuts the next data phase of that operation to the given size,
    // and removeDuring sends only part of it and then pulls the cable.
    std::map<uint16_t, std::size_t> truncate;
    std::set<uint16_t> removeDuring;

    // Sets the zero-length-packet rule and the split for mid-data removal. The bulk-in queue takes
    // its own size when open() creates it.
    std::size_t maxPacketSize = 512;
    std::chrono::milliseconds responseTimeout{1000};
    bool plugged = true;
    bool sessionOpen = false;
    std::function<void()> removalHandler;

    // The connection of the port now open.
    std::shared_ptr<PacketQueue> bulkIn, interrupt;
    // Host bytes that do not yet form a whole container.
    std::vector<uint8_t> outStream;
    // The last command received, waiting for its data container or for the host to read the
    // answer.
    std::optional<SimulatedRequest> pending;

    // Every answered request in order, including those answered DeviceBusy or whose response was
    // lost.
    std::vector<SimulatedRequest> log;
    int cancels = 0, resets = 0;

    // Polled delivery keeps only the first parameter, or 0 when there is none. Interrupt delivery
    // writes up to three parameters into an event container with transaction ID 0xFFFFFFFF, and
    // drops the event when no port is open.
    void queueEvent(uint16_t code, const std::vector<uint32_t>& parameters) {
        if (delivery == EventDelivery::polled) {
            polledEvents.emplace_back(code, parameters.empty() ? 0 : parameters[0]);
            return;
        }
        if (!interrupt) return;
        Writer payload;
        for (std::size_t i = 0; i < std::min<std::size_t>(parameters.size(), 3); ++i)
            payload.u32(parameters[i]);
        interrupt->write(makeContainer(PTPContainerTypeEvent, code, 0xFFFFFFFF, payload.bytes));
    }

    std::vector<uint16_t> propertyCodes() const { return info.properties.empty() ? propertyOrder : info.properties; }

    // Writes the fields in DeviceInfo dataset order: versions and vendor extension, functional
    // mode, the five code arrays, then the four identity strings. The vendor extension ID goes out
    // as 32 bits.
    std::vector<uint8_t> deviceInfoData() const {
        Writer w;
        w.u16(info.standardVersion)
            .u32(info.vendorExtension)
            .u16(info.vendorExtensionVersion)
            .string(info.vendorExtensionDesc);
        w.u16(info.functionalMode).array16(info.operations).array16(info.events).array16(propertyCodes());
        w.array16(info.captureFormats).array16(info.imageFormats);
        w.string(info.manufacturer).string(info.model).string(info.version).string(info.serial);
        return w.bytes;
    }

    // The default and current values come first, both in the property's type. A range form needs
    // exactly three values, written in their stored order. A range of any other size falls through
    // to the enumeration if there is one, and otherwise to form 0 with no constraint.
    std::vector<uint8_t> descriptionData(const SimulatedProperty& p) const {
        Writer w;
        w.u16(p.code).u16(p.type).u8(p.writable ? 1 : 0);
        writeValue(w, p.type, p.defaultValue);
        writeValue(w, p.type, p.value);
        if (p.range && p.range->size() == 3) {
            w.u8(1);
            for (const auto& v : *p.range)
                writeValue(w, p.type, v);
        } else if (p.enumeration) {
            w.u8(2).u16(static_cast<uint16_t>(p.enumeration->size()));
            for (const auto& v : *p.enumeration)
                writeValue(w, p.type, v);
        } else {
            w.u8(0);
        }
        return w.bytes;
    }

    uint32_t storeObject(std::string filename, std::vector<uint8_t> bytes, uint16_t format) {
        const uint32_t handle = nextHandle++;
        objects[handle] = Object{std::move(filename), std::move(bytes), format};
        return handle;
    }

    // Builds the ObjectInfo dataset for storage 0x00010001, the single storage GetStorageIDs
    // reports. Thumbnail and image dimensions are zero, and both dates are a fixed string.
    std::vector<uint8_t> objectInfo(const Object& o) const {
        Writer w;
        w.u32(0x00010001).u16(o.format).u16(0).u32(static_cast<uint32_t>(o.bytes.size()));
        w.u16(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0); // no thumbnail, sizes unknown
        w.u32(0).u16(0).u32(0).u32(0);                      // parent, association, sequence
        w.string(o.filename).string("20240101T120000").string("20240101T120000").string("");
        return w.bytes;
    }

    // Counts the capture both here and on the shared card, stores the picture's files, then
    // announces CaptureComplete. CaptureComplete therefore follows the picture's ObjectAdded
    // events unless those are held. Without captureFile, the picture is a star field defocused by
    // lensPosition and numbered by the capture count.
    SimulatedReply capture() {
        ++captures;
        card->pictures.fetch_add(1);
        std::size_t file = 0;
        if (captureFile) {
            store(captureFile->first, captureFile->second, PTPObjectFormatJPEG, file++);
        } else {
            StarFieldScene scene;
            scene.defocus = lensPosition;
            scene.bahtinovMask = bahtinovMask;
            scene.frame = static_cast<uint32_t>(captures);
            // CompressionSetting: 4 raw, 5 to 8 raw and JPEG.
            const auto compression = properties.find(PTPPropertyCodeCompressionSetting);
            const int64_t* mode =
                compression == properties.end() ? nullptr : std::get_if<int64_t>(&compression->second.value);
            // Raw output needs rawFiles and a CompressionSetting from 4 to 8 held as a number;
            // with mode 4 the JPEG is skipped. For capture 3 in mode 6 with extension e,
            // IMG_0003.JPG is file 0 and IMG_0003.e is file 1. With no CompressionSetting
            // property, only the JPEG is stored.
            const bool raw = rawFiles && mode && *mode >= 4 && *mode <= 8;
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.", captures);
            if (!raw || *mode != 4) store(std::string(name) + "JPG", starFieldJPEG(scene), PTPObjectFormatJPEG, file++);
            if (raw) store(name + rawFiles->extension, simulatedRaw(scene, rawFiles->body), rawFiles->format, file++);
        }
        announce(PTPEventCodeCaptureComplete, 0, card->hold.load() == SimulatedCard::All);
        return {};
    }

    // The file-th file of a picture (from 0) goes on the card, announced unless held.
    void store(std::string name, std::vector<uint8_t> bytes, uint16_t format, std::size_t file = 0) {
        const uint32_t handle = storeObject(std::move(name), std::move(bytes), format);
        // AfterFirst lets file 0 be announced and holds the rest; file 0 is the JPEG, or the raw
        // file alone in mode 4. All holds every file.
        const int hold = card->hold.load();
        announce(PTPEventCodeObjectAdded, handle,
                 hold == SimulatedCard::All || (hold == SimulatedCard::AfterFirst && file > 0));
    }

    // Held events wait in heldEvents in arrival order. A CaptureComplete goes out with no
    // parameter, and every other code with `parameter`.
    void announce(uint16_t code, uint32_t parameter, bool held) {
        if (held)
            heldEvents.emplace_back(code, parameter);
        else
            queueEvent(code, code == PTPEventCodeCaptureComplete ? std::vector<uint32_t>{} : std::vector{parameter});
    }

    void releaseHeld() {
        // exchange empties heldEvents before the loop runs. An ObjectAdded whose object was
        // deleted in the meantime is dropped; other codes always go out.
        for (const auto& [code, parameter] : std::exchange(heldEvents, {}))
            if (code != PTPEventCodeObjectAdded || objects.count(parameter)) announce(code, parameter, false);
    }

    std::shared_ptr<SimulatedCard> card;

    // Only GetDeviceInfo and OpenSession work without a session; every other operation answers
    // SessionNotOpen until OpenSession. A second OpenSession answers SessionAlreadyOpen.
    SimulatedReply builtIn(const SimulatedRequest& r) {
        const uint32_t p1 = r.parameters.empty() ? 0 : r.parameters[0];
        const uint16_t code = r.operationCode;
        if (code == PTPRequestCodeGetDeviceInfo) return {PTPResponseCodeOK, {}, deviceInfoData()};
        if (code == PTPRequestCodeOpenSession) {
            if (sessionOpen) return {PTPResponseCodeSessionAlreadyOpen, {}, std::nullopt};
            sessionOpen = true;
            return {};
        }
        if (!sessionOpen) return {PTPResponseCodeSessionNotOpen, {}, std::nullopt};
        switch (code) {
        case PTPRequestCodeCloseSession:
            sessionOpen = false;
            return {};
        case PTPRequestCodeGetStorageIDs:
            return {PTPResponseCodeOK, {}, Writer().array32({0x00010001}).bytes};
        // Handles come out in ascending order because objects is a std::map.
        case PTPRequestCodeGetObjectHandles: {
            std::vector<uint32_t> handles;
            for (const auto& entry : objects)
                handles.push_back(entry.first);
            return {PTPResponseCodeOK, {}, Writer().array32(handles).bytes};
        }
        case PTPRequestCodeGetObjectInfo:
        case PTPRequestCodeGetObject:
        case PTPRequestCodeDeleteObject: {
            const auto found = objects.find(p1);
            if (found == objects.end()) return {PTPResponseCodeInvalidObjectHandle, {}, std::nullopt};
            if (code == PTPRequestCodeGetObjectInfo) return {PTPResponseCodeOK, {}, objectInfo(found->second)};
            if (code == PTPRequestCodeGetObject) return {PTPResponseCodeOK, {}, found->second.bytes};
            // The object is removed, but any held ObjectAdded for it stays queued until
            // releaseHeld drops it.
            objects.erase(found);
            return {};
        }
        case PTPRequestCodeInitiateCapture:
            return capture();
        case PTPRequestCodeGetDevicePropDesc:
        case PTPRequestCodeGetDevicePropValue:
        case PTPRequestCodeSetDevicePropValue: {
            const auto found = properties.find(static_cast<uint16_t>(p1));
            // Overrides serve GetDevicePropDesc only. GetDevicePropValue and SetDevicePropValue on
            // a code that has just an override answer DevicePropNotSupported.
            if (code == PTPRequestCodeGetDevicePropDesc && descriptionOverrides.count(static_cast<uint16_t>(p1))) {
                return {PTPResponseCodeOK, {}, descriptionOverrides.at(static_cast<uint16_t>(p1))};
            }
            if (found == properties.end()) return {PTPResponseCodeDevicePropNotSupported, {}, std::nullopt};
            SimulatedProperty& p = found->second;
            if (code == PTPRequestCodeGetDevicePropDesc) return {PTPResponseCodeOK, {}, descriptionData(p)};
            if (code == PTPRequestCodeGetDevicePropValue) {
                Writer w;
                writeValue(w, p.type, p.value);
                return {PTPResponseCodeOK, {}, w.bytes};
            }
            // A write is checked in order: the property must be writable, the data must be exactly
            // the type's size, and the value must be in the enumeration if there is one. Only the
            // enumeration limits the value. An accepted write queues DevicePropChanged with the
            // property code.
            if (!p.writable) return {PTPResponseCodeAccessDenied, {}, std::nullopt};
            const auto value = readValue(p.type, r.data);
            if (!value) return {PTPResponseCodeInvalidDevicePropValue, {}, std::nullopt};
            if (p.enumeration &&
                std::find(p.enumeration->begin(), p.enumeration->end(), *value) == p.enumeration->end()) {
                return {PTPResponseCodeInvalidDevicePropValue, {}, std::nullopt};
            }
            p.value = *value;
            queueEvent(PTPEventCodeDevicePropChanged, {p.code});
            return {};
        }
        default:
            return {PTPResponseCodeOperationNotSupported, {}, std::nullopt};
        }
    }

    // Answers the operation waiting for its answer, writing the containers the host will read.
    // Returns true when the cable is to be pulled once the answer is out.
    bool answerPending() {
        // With nothing to answer, or no open port to answer on, the request stays pending.
        if (!pending || !bulkIn) return false;
        SimulatedRequest request = std::move(*pending);
        pending.reset();
        // The request is logged before any fault applies, so a busy answer still appears in
        // requests().
        log.push_back(request);
        const uint16_t code = request.operationCode;

        SimulatedReply reply;
        // A busy count takes precedence over a handler, so the operation's effect does not run
        // while the count lasts. After answerBusy(code, 2), the first two attempts answer
        // DeviceBusy and the third runs.
        if (auto b = busy.find(code); b != busy.end() && b->second > 0) {
            --b->second;
            reply.responseCode = PTPResponseCodeDeviceBusy;
        } else if (auto h = handlers.find(code); h != handlers.end()) {
            reply = h->second(request);
        } else {
            reply = builtIn(request);
        }

        bool pullCable = false;
        if (reply.data) {
            std::vector<uint8_t> payload = std::move(*reply.data);
            // Truncation only shortens: a limit above the payload size leaves the payload whole,
            // and the limit is used up either way.
            if (auto t = truncate.find(code); t != truncate.end()) {
                payload.resize(std::min(payload.size(), t->second));
                truncate.erase(t);
            }
            const std::vector<uint8_t> container = makeContainer(2, code, request.transactionID, payload);
            if (removeDuring.erase(code)) {
                // Half of the data phase, then nothing: the camera has gone.
                const std::size_t half = std::max<std::size_t>(container.size() / 2 / maxPacketSize, 1) * maxPacketSize;
                bulkIn->write(std::span(container.data(), std::min(half, container.size() - 1)));
                return true;
            }
            bulkIn->write(container);
            // A container that exactly fills its last packet is followed by a zero-length packet,
            // which marks the end of the transfer. A 1024-byte container with 512-byte packets is
            // one such case.
            if (container.size() % maxPacketSize == 0) bulkIn->write({});
        }
        // The response is lost here: any data has already gone out, but no response container
        // follows.
        if (auto l = lost.find(code); l != lost.end() && l->second > 0) {
            --l->second;
            return pullCable;
        }
        Writer parameters;
        // At most five response parameters are sent; any further ones are ignored.
        for (std::size_t i = 0; i < std::min<std::size_t>(reply.parameters.size(), 5); ++i)
            parameters.u32(reply.parameters[i]);
        bulkIn->write(makeContainer(3, reply.responseCode, request.transactionID, parameters.bytes));
        return pullCable;
    }

    // Cuts complete containers from what the host has written.
    void takeContainers() {
        // Loops so that one write holding several containers queues them all. A partial container
        // stays in outStream for the next write.
        while (true) {
            const auto header = parseContainerHeader(outStream);
            if (!header || header->length < PTPContainerHeaderSize || outStream.size() < header->length) {
                // A length below the header size cannot be a container, and nothing marks where
                // the next one starts, so all buffered bytes are dropped.
                if (header && header->length < PTPContainerHeaderSize) outStream.clear(); // garbage
                return;
            }
            std::vector<uint8_t> payload(outStream.begin() + PTPContainerHeaderSize,
                                         outStream.begin() + header->length);
            outStream.erase(outStream.begin(), outStream.begin() + header->length);
            if (header->type == 1) {
                // A new command means the previous one had no data phase to wait for, so that one
                // is answered now, before it is replaced.
                answerPending(); // an earlier command without data
                SimulatedRequest request;
                request.operationCode = header->code;
                request.transactionID = header->transactionID;
                // Parameters are whole 32-bit little-endian words, and trailing bytes short of a
                // word are ignored. The top byte is widened to uint32_t before its 24-bit shift,
                // because as int it would reach the sign bit.
                for (std::size_t i = 0; i + 4 <= payload.size(); i += 4) {
                    request.parameters.push_back(payload[i] | (payload[i + 1] << 8) | (payload[i + 2] << 16) |
                                                 (static_cast<uint32_t>(payload[i + 3]) << 24));
                }
                pending = std::move(request);
            } else if (header->type == 2 && pending && pending->transactionID == header->transactionID) {
                pending->data = std::move(payload);
            }
        }
    }
};

// A port is tied to the queue pair open() made for it. Once a later open replaces that pair in
// State, connected() is false and this port's calls answer removed.
class SimulatedCamera::Port final : public PTPPort {
public:
    Port(std::shared_ptr<State> state, std::shared_ptr<PacketQueue> bulkIn, std::shared_ptr<PacketQueue> interrupt)
        : state_(std::move(state)), bulkIn_(std::move(bulkIn)), interrupt_(std::move(interrupt)) {}
    ~Port() override { close(); }

    std::size_t maxPacketSize() const override { return bulkIn_->maxPacketSize(); }
    std::chrono::milliseconds responseTimeout() const override {
        std::lock_guard lock(state_->mutex);
        return state_->responseTimeout;
    }

    // The timeout is unused; bytes land in outStream at once. Answers wait for bulkIn, except that
    // a new command arriving here answers the one before it.
    PTPPortStatus bulkOut(std::span<const uint8_t> data, std::chrono::milliseconds) override {
        std::lock_guard lock(state_->mutex);
        if (!connected()) return PTPPortStatus::removed;
        state_->outStream.insert(state_->outStream.end(), data.begin(), data.end());
        state_->takeContainers();
        return PTPPortStatus::ok;
    }

    // The pending request is answered only on the host's read, so a handler runs when the host
    // asks for its reply. pull takes the mutex itself and runs the removal handler, so it is
    // called after this lock scope ends.
    PTPPortStatus bulkIn(std::span<uint8_t> buffer, std::size_t& received, std::chrono::milliseconds timeout) override {
        bool pullCable = false;
        {
            std::lock_guard lock(state_->mutex);
            if (connected() && state_->pending) pullCable = state_->answerPending();
        }
        if (pullCable) pull();
        return bulkIn_->read(buffer, received, timeout);
    }

    // Not checked against connected(). It relies on open(), unplug or pull having closed the queue
    // of a replaced or removed port.
    PTPPortStatus interruptIn(std::span<uint8_t> buffer, std::size_t& received,
                              std::chrono::milliseconds timeout) override {
        return interrupt_->read(buffer, received, timeout);
    }

    // Abandons the pending request and every unread byte in both directions, but keeps the session
    // open; cancels counts the calls.
    PTPPortStatus cancelRequest(uint32_t) override {
        std::lock_guard lock(state_->mutex);
        if (!connected()) return PTPPortStatus::removed;
        ++state_->cancels;
        state_->pending.reset();
        state_->outStream.clear();
        bulkIn_->clear();
        return PTPPortStatus::ok;
    }
    // Does what cancelRequest does and also closes the session, so the host must send OpenSession
    // again.
    PTPPortStatus deviceReset() override {
        std::lock_guard lock(state_->mutex);
        if (!connected()) return PTPPortStatus::removed;
        ++state_->resets;
        state_->pending.reset();
        state_->outStream.clear();
        state_->sessionOpen = false;
        bulkIn_->clear();
        return PTPPortStatus::ok;
    }
    PTPPortStatus getDeviceStatus(PTPPortDeviceStatus& status) override {
        std::lock_guard lock(state_->mutex);
        if (!connected()) return PTPPortStatus::removed;
        status.code = PTPResponseCodeOK;
        return PTPPortStatus::ok;
    }

    // The queues are closed first, outside the mutex. State is cleared only when this port is
    // still the current one, so closing a stale port leaves a newer one untouched.
    void close() override {
        bulkIn_->close();
        interrupt_->close();
        std::lock_guard lock(state_->mutex);
        if (state_->bulkIn == bulkIn_) {
            state_->bulkIn.reset();
            state_->interrupt.reset();
            state_->pending.reset();
            state_->outStream.clear();
        }
    }

private:
    bool connected() const { return state_->plugged && state_->bulkIn == bulkIn_; }
    // Marks the camera unplugged and takes the removal handler so that it runs only once. The
    // handler is called after the mutex is released.
    void pull() {
        std::function<void()> handler;
        {
            std::lock_guard lock(state_->mutex);
            state_->plugged = false;
            handler = std::move(state_->removalHandler);
            state_->removalHandler = nullptr;
        }
        bulkIn_->close();
        interrupt_->close();
        if (handler) handler();
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<PacketQueue> bulkIn_, interrupt_;
};

// The default camera advertises exactly the twelve operations builtIn handles and three events,
// names its model after the camera, and starts with no properties.
SimulatedCamera::SimulatedCamera(std::string name, uint16_t usbVendorID, uint16_t usbProductID)
    : name_(std::move(name)), usbVendorID_(usbVendorID), usbProductID_(usbProductID),
      state_(std::make_shared<State>()) {
    state_->info.model = name_;
    state_->info.operations = {
        PTPRequestCodeGetDeviceInfo,     PTPRequestCodeOpenSession,        PTPRequestCodeCloseSession,
        PTPRequestCodeGetStorageIDs,     PTPRequestCodeGetObjectHandles,   PTPRequestCodeGetObjectInfo,
        PTPRequestCodeGetObject,         PTPRequestCodeDeleteObject,       PTPRequestCodeInitiateCapture,
        PTPRequestCodeGetDevicePropDesc, PTPRequestCodeGetDevicePropValue, PTPRequestCodeSetDevicePropValue};
    state_->info.events = {PTPEventCodeObjectAdded, PTPEventCodeDevicePropChanged, PTPEventCodeCaptureComplete};
    // capture() and store() need the card. Sharing card_ makes the hold setting and picture count
    // the same object seen from both sides.
    state_->card = card_;
}

std::vector<uint8_t> SimulatedCamera::sampleJPEG(int number) {
    return sampleJPEGOf(number);
}

// Closes the current queues so that a blocked reader returns. The State itself lives on as long as
// any Port holds it.
SimulatedCamera::~SimulatedCamera() {
    std::shared_ptr<PacketQueue> bulkIn, interrupt;
    {
        std::lock_guard lock(state_->mutex);
        bulkIn = state_->bulkIn;
        interrupt = state_->interrupt;
    }
    if (bulkIn) bulkIn->close();
    if (interrupt) interrupt->close();
}

// Replaces the whole record, including the model and operation list the constructor filled in.
void SimulatedCamera::setDeviceInfo(SimulatedDeviceInfo info) {
    std::lock_guard lock(state_->mutex);
    state_->info = std::move(info);
}

SimulatedDeviceInfo SimulatedCamera::deviceInfo() const {
    std::lock_guard lock(state_->mutex);
    return state_->info;
}

// A code is appended to propertyOrder only on its first registration, so setting a property again
// keeps its place.
void SimulatedCamera::setProperty(SimulatedProperty property) {
    std::lock_guard lock(state_->mutex);
    if (!state_->properties.count(property.code)) state_->propertyOrder.push_back(property.code);
    state_->properties[property.code] = std::move(property);
}

std::optional<SimulatedProperty> SimulatedCamera::property(uint16_t code) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->properties.find(code);
    if (found == state_->properties.end()) return std::nullopt;
    return found->second;
}

void SimulatedCamera::setPropertyDescriptionData(uint16_t code, std::vector<uint8_t> bytes) {
    std::lock_guard lock(state_->mutex);
    // Appends the code to the order only when neither a property nor an earlier override already
    // placed it.
    if (!state_->properties.count(code) && !state_->descriptionOverrides.count(code))
        state_->propertyOrder.push_back(code);
    state_->descriptionOverrides[code] = std::move(bytes);
}

// A handler replaces builtIn for that operation. Busy injection still comes first, and the handler
// runs with the state mutex held.
void SimulatedCamera::setHandler(uint16_t operationCode, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[operationCode] = std::move(handler);
}

uint32_t SimulatedCamera::addObject(std::string filename, std::vector<uint8_t> bytes, bool announce, uint16_t format) {
    std::lock_guard lock(state_->mutex);
    const uint32_t handle = state_->storeObject(std::move(filename), std::move(bytes), format);
    // The announce flag ignores the card's hold setting: the event is queued at once or not at
    // all.
    if (announce) state_->queueEvent(PTPEventCodeObjectAdded, {handle});
    return handle;
}

bool SimulatedCamera::hasObject(uint32_t handle) const {
    std::lock_guard lock(state_->mutex);
    return state_->objects.count(handle) != 0;
}

// Steps add up. The next star-field capture uses the sum as its defocus, with 0 the sharpest.
void SimulatedCamera::moveLens(int32_t steps) {
    std::lock_guard lock(state_->mutex);
    state_->lensPosition += steps;
}

int32_t SimulatedCamera::lensPosition() const {
    std::lock_guard lock(state_->mutex);
    return state_->lensPosition;
}

void SimulatedCamera::setBahtinovMask(bool mask) {
    std::lock_guard lock(state_->mutex);
    state_->bahtinovMask = mask;
}

void SimulatedCamera::setCaptureFile(std::string filename, std::vector<uint8_t> bytes) {
    std::lock_guard lock(state_->mutex);
    // Every later capture stores these same bytes under this same name, and the star field and raw
    // files are skipped.
    state_->captureFile.emplace(std::move(filename), std::move(bytes));
}

void SimulatedCamera::setRawFiles(SimulatedRawFiles raw) {
    std::lock_guard lock(state_->mutex);
    state_->rawFiles = std::move(raw);
}

// Runs the same capture as InitiateCapture, but needs no session and is not logged as a request.
void SimulatedCamera::takePicture() {
    std::lock_guard lock(state_->mutex);
    state_->capture();
}

// The hold is an atomic on the card and is set without the state mutex. Setting None also releases
// whatever is held.
void SimulatedCamera::holdFiles(SimulatedCard::Hold hold) {
    card_->hold.store(hold);
    if (hold == SimulatedCard::None) releaseFiles();
}

void SimulatedCamera::releaseFiles() {
    // Counts the release on the card before announcing the held events in their original order.
    card_->releases.fetch_add(1);
    std::lock_guard lock(state_->mutex);
    state_->releaseHeld();
}

void SimulatedCamera::sendEvent(uint16_t code, std::vector<uint32_t> parameters) {
    std::lock_guard lock(state_->mutex);
    state_->queueEvent(code, parameters);
}

// Affects later events only; events already queued stay where they went.
void SimulatedCamera::setEventDelivery(EventDelivery delivery) {
    std::lock_guard lock(state_->mutex);
    state_->delivery = delivery;
}

std::vector<std::pair<uint16_t, uint32_t>> SimulatedCamera::takePolledEvents() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->polledEvents, {});
}

void SimulatedCamera::answerBusy(uint16_t operationCode, int times) {
    std::lock_guard lock(state_->mutex);
    // Sets rather than adds: a new call replaces any remaining count, and 0 turns the fault off.
    // loseResponse below behaves the same way.
    state_->busy[operationCode] = times;
}

void SimulatedCamera::loseResponse(uint16_t operationCode, int times) {
    std::lock_guard lock(state_->mutex);
    state_->lost[operationCode] = times;
}

void SimulatedCamera::truncateData(uint16_t operationCode, std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    // Applies once, to the next data phase of that operation.
    state_->truncate[operationCode] = bytes;
}

void SimulatedCamera::removeDuringData(uint16_t operationCode) {
    std::lock_guard lock(state_->mutex);
    state_->removeDuring.insert(operationCode);
}

void SimulatedCamera::unplug() {
    std::function<void()> handler;
    std::shared_ptr<PacketQueue> bulkIn, interrupt;
    {
        std::lock_guard lock(state_->mutex);
        // Returns at once when the camera is already unplugged, so the handler runs at most once.
        // Queues are closed and the handler is called outside the mutex.
        if (!state_->plugged) return;
        state_->plugged = false;
        handler = std::move(state_->removalHandler);
        state_->removalHandler = nullptr;
        bulkIn = state_->bulkIn;
        interrupt = state_->interrupt;
    }
    if (bulkIn) bulkIn->close();
    if (interrupt) interrupt->close();
    if (handler) handler();
}

bool SimulatedCamera::isPlugged() const {
    std::lock_guard lock(state_->mutex);
    return state_->plugged;
}

void SimulatedCamera::setMaxPacketSize(std::size_t size) {
    std::lock_guard lock(state_->mutex);
    // Sizes below 8 are raised to 8. The new size reaches only the queues made by the next open().
    state_->maxPacketSize = std::max<std::size_t>(size, 8);
}

void SimulatedCamera::setResponseTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(state_->mutex);
    state_->responseTimeout = timeout;
}

// Each open makes fresh queues and ends the session, so the host starts again from OpenSession.
// The old queues are closed after the lock is released, which ends the old port's reads. An
// unplugged camera hands back a port that is already closed.
std::unique_ptr<PTPPort> SimulatedCamera::open() {
    std::shared_ptr<PacketQueue> oldBulk, oldInterrupt;
    std::unique_ptr<PTPPort> port;
    {
        std::lock_guard lock(state_->mutex);
        oldBulk = state_->bulkIn;
        oldInterrupt = state_->interrupt;
        state_->bulkIn = std::make_shared<PacketQueue>(state_->maxPacketSize);
        state_->interrupt = std::make_shared<PacketQueue>(64);
        state_->outStream.clear();
        state_->pending.reset();
        state_->sessionOpen = false; // a new connection starts without a session
        port = std::make_unique<Port>(state_, state_->bulkIn, state_->interrupt);
        if (!state_->plugged) port->close();
    }
    if (oldBulk) oldBulk->close();
    if (oldInterrupt) oldInterrupt->close();
    return port;
}

void SimulatedCamera::setRemovalHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    // The handler is called on the next unplug or mid-data removal and then cleared, so it must be
    // set again before each later removal.
    state_->removalHandler = std::move(handler);
}

std::vector<SimulatedRequest> SimulatedCamera::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

int SimulatedCamera::cancelRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancels;
}

int SimulatedCamera::resetRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->resets;
}

} // namespace zeta::platform
