/*
 * Builds a device on the in-process INDIGO bus whose callbacks are captureless lambdas that find
 * their TestCamera through device_.private_data. The add methods create properties and keep them
 * in properties_, where attach() defines them, or keep() defines them at once once attached. Every
 * callback and public method takes the recursive mutex_, so change() and reportConnected() can
 * call setSwitch() and update() while already holding it, and onChange can call back into the
 * camera. change() records each request, wakes waitForChanges() through changed_, and then answers
 * it.
 */
#include "support/test_camera.h"

#include "support/request_text.h"

#include <cstring>

namespace test_support {

TestCamera::TestCamera(const std::string& name, const std::string& deviceInterface) : name_(name) {
    indigo_copy_name(device_.name, name.c_str());
    device_.version = INDIGO_VERSION_CURRENT;
    // The lambdas below capture nothing, so they reach this object through this pointer via
    // self().
    device_.private_data = this;
    device_.attach = [](indigo_device* d) {
        std::lock_guard lock(self(d)->mutex_);
        for (indigo_property* property : self(d)->properties_)
            indigo_define_property(d, property, nullptr);
        return INDIGO_OK;
    };
    device_.enumerate_properties = [](indigo_device* d, indigo_client*, indigo_property* request) {
        std::lock_guard lock(self(d)->mutex_);
        for (indigo_property* property : self(d)->properties_)
            if (indigo_property_match(property, request)) indigo_define_property(d, property, nullptr);
        return INDIGO_OK;
    };
    device_.change_property = [](indigo_device* d, indigo_client*, indigo_property* request) {
        self(d)->change(request);
        return INDIGO_OK;
    };
    device_.enable_blob = [](indigo_device* d, indigo_client*, indigo_property* property,
                             indigo_enable_blob_mode mode) {
        std::lock_guard lock(self(d)->mutex_);
        // Recorded as e.g. "CCD_IMAGE=Also"; every mode other than Never is written as Also, and a
        // null property leaves the name empty.
        self(d)->blobModes_.push_back(std::string(property ? property->name : "") + "=" +
                                      (mode == INDIGO_ENABLE_BLOB_NEVER ? "Never" : "Also"));
        self(d)->changed_.notify_all();
        return INDIGO_OK;
    };

    // INFO is read-only, with one item that holds the interface string given ("2" by default).
    auto* info =
        indigo_init_text_property(nullptr, name.c_str(), "INFO", "Main", "Info", INDIGO_OK_STATE, INDIGO_RO_PERM, 1);
    indigo_init_text_item(&info->items[0], "DEVICE_INTERFACE", "Interface", deviceInterface.c_str());
    keep(info);
    addSwitch("CONNECTION", {{"CONNECTED", "Connected", false}, {"DISCONNECTED", "Disconnected", true}});
    addSwitch("CONFIG", {{"LOAD", "Load", false}, {"SAVE", "Save", false}});
    // addSwitch made CONFIG one-of-many; this rule lets LOAD and SAVE both be off, as they start.
    property("CONFIG")->rule = INDIGO_AT_MOST_ONE_RULE;
}

TestCamera::~TestCamera() {
    // Detaching comes first, so the bus no longer works on these properties when they are
    // released.
    detach();
    for (indigo_property* property : properties_)
        indigo_release_property(property);
}

indigo_property* TestCamera::keep(indigo_property* property) {
    std::lock_guard lock(mutex_);
    properties_.push_back(property);
    // A property added after attach is defined at once, so clients see it without another attach.
    if (attached_) indigo_define_property(&device_, property, nullptr);
    return property;
}

indigo_property* TestCamera::addNumber(const std::string& name, const std::vector<Number>& items,
                                       indigo_property_perm perm) {
    auto* property = indigo_init_number_property(nullptr, name_.c_str(), name.c_str(), "Camera", name.c_str(),
                                                 INDIGO_OK_STATE, perm, static_cast<int>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        indigo_init_number_item(&property->items[i], items[i].name.c_str(), items[i].name.c_str(), items[i].min,
                                items[i].max, items[i].step, items[i].value);
    return keep(property);
}

indigo_property* TestCamera::addSwitch(const std::string& name, const std::vector<Switch>& items,
                                       indigo_property_perm perm) {
    auto* property =
        indigo_init_switch_property(nullptr, name_.c_str(), name.c_str(), "Camera", name.c_str(), INDIGO_OK_STATE, perm,
                                    INDIGO_ONE_OF_MANY_RULE, static_cast<int>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        indigo_init_switch_item(&property->items[i], items[i].name.c_str(), items[i].label.c_str(), items[i].value);
    return keep(property);
}

indigo_property* TestCamera::addBlob(const std::string& name, const std::string& item) {
    auto* property =
        indigo_init_blob_property(nullptr, name_.c_str(), name.c_str(), "Camera", name.c_str(), INDIGO_OK_STATE, 1);
    indigo_init_blob_item(&property->items[0], item.c_str(), item.c_str());
    return keep(property);
}

void TestCamera::addCameraProperties() {
    addNumber("CCD_INFO",
              {{"WIDTH", 0, 100000, 1, 1280}, {"HEIGHT", 0, 100000, 1, 1024}, {"PIXEL_SIZE", 0, 100, 0, 5.2}},
              INDIGO_RO_PERM);
    addNumber(
        "CCD_FRAME",
        {{"LEFT", 0, 1279, 1, 0}, {"TOP", 0, 1023, 1, 0}, {"WIDTH", 1, 1280, 1, 1280}, {"HEIGHT", 1, 1024, 1, 1024}});
    addNumber("CCD_BIN", {{"HORIZONTAL", 1, 4, 1, 1}, {"VERTICAL", 1, 4, 1, 1}});
    addNumber("CCD_EXPOSURE", {{"EXPOSURE", 0, 3600, 0, 0}});
    addBlob("CCD_IMAGE", "IMAGE");
    addNumber("CCD_GAIN", {{"GAIN", 0, 300, 10, 90}});
    addNumber("CCD_OFFSET", {{"OFFSET", 0, 255, 0, 10}});
    addNumber("CCD_GAMMA", {{"GAMMA", 0.5, 2, 0.1, 1}});
    addSwitch("CCD_MODE", {{"RAW16_1x1", "RAW 16 1x1", true}, {"RAW8_1x1", "RAW 8 1x1", false}});
    addSwitch("CCD_FRAME_TYPE", {{"LIGHT", "Light", true}, {"DARK", "Dark", false}, {"FLAT", "Flat", false}});
    addSwitch("CCD_COOLER", {{"ON", "On", false}, {"OFF", "Off", true}});
    addNumber("CCD_TEMPERATURE", {{"TEMPERATURE", -40, 40, 0, 20}});
    addNumber("CCD_COOLER_POWER", {{"POWER", 0, 100, 0, 0}}, INDIGO_RO_PERM);
}

void TestCamera::attach() {
    {
        std::lock_guard lock(mutex_);
        // attached_ is checked and set under the lock, so a repeated attach() returns early; the
        // bus call itself is made after the lock is released.
        if (attached_) return;
        attached_ = true;
    }
    indigo_attach_device(&device_);
}

void TestCamera::detach() {
    {
        std::lock_guard lock(mutex_);
        if (!attached_) return;
        attached_ = false;
    }
    indigo_detach_device(&device_);
}

indigo_property* TestCamera::property(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Linear search by name that returns the first match, or nullptr when none has that name.
    for (indigo_property* property : properties_)
        if (name == property->name) return property;
    return nullptr;
}

void TestCamera::define(const std::string& name) {
    std::lock_guard lock(mutex_);
    // property() locks mutex_ again on this thread, which works because the mutex is recursive.
    indigo_define_property(&device_, property(name), nullptr);
}

void TestCamera::withdraw(const std::string& name) {
    std::lock_guard lock(mutex_);
    indigo_delete_property(&device_, property(name), nullptr);
}

void TestCamera::update(const std::string& name, indigo_property_state state) {
    std::lock_guard lock(mutex_);
    indigo_property* held = property(name);
    // The state is stored on the kept property, so later updates that send it carry the same
    // state.
    held->state = state;
    indigo_update_property(&device_, held, nullptr);
}

void TestCamera::setNumber(const std::string& name, const std::string& item, double value) {
    std::lock_guard lock(mutex_);
    // This changes only the stored value; clients learn of it at the next update().
    indigo_get_item(property(name), item.c_str())->number.value = value;
}

void TestCamera::setTarget(const std::string& name, const std::string& item, double target) {
    std::lock_guard lock(mutex_);
    indigo_get_item(property(name), item.c_str())->number.target = target;
}

void TestCamera::setSwitch(const std::string& name, const std::string& item, bool value) {
    std::lock_guard lock(mutex_);
    indigo_property* held = property(name);
    // indigo_set_switch applies the property's rule, so on a one-of-many switch such as
    // CONNECTION, turning one item on turns the other off.
    indigo_set_switch(held, indigo_get_item(held, item.c_str()), value);
}

bool TestCamera::switchValue(const std::string& name, const std::string& item) {
    std::lock_guard lock(mutex_);
    const indigo_item* held = indigo_get_item(property(name), item.c_str());
    return held != nullptr && held->sw.value;
}

void TestCamera::reportConnected(bool connected, indigo_property_state state) {
    std::lock_guard lock(mutex_);
    // No request passes through change() here: the switch is set and sent directly, as when the
    // camera changes state itself.
    setSwitch("CONNECTION", connected ? "CONNECTED" : "DISCONNECTED", true);
    update("CONNECTION", state);
}

void TestCamera::change(const indigo_property* request) {
    std::lock_guard lock(mutex_);
    // The request is recorded before any handling, so requests ignored below (unknown or read-only
    // properties) still count for waitForChanges().
    changes_.push_back(describeRequest(request));
    changed_.notify_all();

    // onChange runs with the lock held; when it returns true, none of the default answers below
    // are given.
    if (onChange && onChange(*this, request)) return;
    indigo_property* held = property(request->name);
    if (held == nullptr || held->perm == INDIGO_RO_PERM) return;
    // CONFIG requests are acknowledged with Ok, but LOAD and SAVE are not stored, so the switch
    // keeps its values.
    if (std::strcmp(request->name, "CONFIG") == 0) {
        held->state = INDIGO_OK_STATE;
        indigo_update_property(&device_, held, nullptr);
        return;
    }
    if (std::strcmp(request->name, "CONNECTION") == 0) {
        // The cast is there because indigo_get_item takes a non-const property; the request is
        // only read.
        const indigo_item* connect = indigo_get_item(const_cast<indigo_property*>(request), "CONNECTED");
        const bool on = connect != nullptr && connect->sw.value;
        // With failConnect, a CONNECTED=On request ends with DISCONNECTED on and state Alert; a
        // request to disconnect is answered as usual.
        if (on && failConnect) {
            setSwitch("CONNECTION", "DISCONNECTED", true);
            update("CONNECTION", INDIGO_ALERT_STATE);
            return;
        }
        // A request whose CONNECTED item is off or absent counts as a disconnect.
        setSwitch("CONNECTION", on ? "CONNECTED" : "DISCONNECTED", true);
        update("CONNECTION", INDIGO_OK_STATE);
        return;
    }
    // Every other writable property takes the request's item values and is sent back with state
    // Ok.
    indigo_property_copy_values(held, request, false);
    held->state = INDIGO_OK_STATE;
    indigo_update_property(&device_, held, nullptr);
}

void TestCamera::setBlob(const std::string& name, const std::string& item, std::vector<unsigned char> bytes,
                         const std::string& format) {
    std::lock_guard lock(mutex_);
    indigo_item* held = indigo_get_item(property(name), item.c_str());
    blobs_.push_back(std::move(bytes));
    // Only the last four buffers are kept: after a fifth setBlob, blobs_ holds frames 2 to 5.
    // Adding or removing a deque element at either end leaves the other elements in place, so the
    // buffers that are still kept do not move.
    if (blobs_.size() > 4) blobs_.pop_front();
    // The item points into the buffer stored in blobs_, not at a copy, so the pointer stays valid
    // while that buffer is kept.
    held->blob.value = blobs_.back().data();
    held->blob.size = static_cast<int64_t>(blobs_.back().size());
    indigo_copy_name(held->blob.format, format.c_str());
}

std::vector<std::string> TestCamera::changes() {
    std::lock_guard lock(mutex_);
    // A copy is returned, so the caller can go through it while bus threads keep appending.
    return changes_;
}

void TestCamera::clearChanges() {
    std::lock_guard lock(mutex_);
    changes_.clear();
}

bool TestCamera::waitForChanges(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before any waiting, so a count already reached returns true at
    // once; the result is false when the timeout passes first. The count runs from the last
    // clearChanges().
    return changed_.wait_for(lock, timeout, [&] { return changes_.size() >= count; });
}

std::vector<std::string> TestCamera::blobModes() {
    std::lock_guard lock(mutex_);
    return blobModes_;
}

} // namespace test_support
