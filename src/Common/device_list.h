#pragma once
// The device popups of the camera, focuser and filter-wheel windows, as the application's
// own INDIGO device sees them: the entry titles in the window's order, the selected entry and
// whether the window may switch devices now.
//
// Any thread may read a popup (the application device rebuilds its lists off the main
// thread); changes come from the main queue.

#include "Common/device.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeta::common {

// What the application device reads of a window's device popup and how it picks an entry.
// After selectItemWithTitle() the device runs the window's selection action (cameraAction(),
// focuserAction() or wheelAction()) on the main queue.
class DevicePopup {
public:
    virtual ~DevicePopup() = default;
    virtual std::vector<std::string> titles() const = 0;
    // The selected entry, -1 when none is.
    virtual int selectedIndex() const = 0;
    virtual bool enabled() const = 0;
    // Selects the entry of that title; no change when there is none.
    virtual void selectItemWithTitle(std::string_view title) = 0;
};

// The popup's entries: a title and the device it stands for. A list made with a placeholder
// has it as entry 0, carrying no device, selected at first and never removed: the window
// falls back to it when its device goes away. One without starts empty, nothing selected.
//
// A device that the window loses without the user's choice (it disconnects by itself, or
// leaves the bus) is awaited by its name: when a device of that name is listed again after
// its entry had gone (a lens returning with its camera, a server or driver back), add()
// selects the new entry and says so, and the window takes it up as if the user had chosen
// it. A device the user chose while one was awaited stands in for it: should the stand-in be
// lost in turn, whichever of the two comes back first is taken up (the lens of one body
// returns with it after another body's lens stood in). Choosing the placeholder, here or
// through the application's device, forgets them all.
class DeviceList final : public DevicePopup {
public:
    DeviceList() = default;
    explicit DeviceList(std::string placeholder);

    std::vector<std::string> titles() const override;
    int selectedIndex() const override;
    bool enabled() const override;
    // A remote client's choice, as the user's (choose()).
    void selectItemWithTitle(std::string_view title) override;

    // Appends an entry titled with the device's name; an entry of that title is replaced
    // (the replacement goes to the end). The selection stays on the entry it was on, or on
    // none when that entry was replaced. True when the device is the awaited one coming back:
    // its entry is then selected and nothing is awaited any more.
    bool add(const std::shared_ptr<INDIGO::Device>& device);
    // Removes the entry of that title, if any (never the placeholder).
    void remove(std::string_view title);
    // Selects an entry; an index outside the list selects none.
    void select(int index);
    // The user picked an entry: selects it and ends the wait; the placeholder (or no entry)
    // forgets every device awaited.
    void choose(int index);

    // Waits for the device of that name to come back (see above). A device it stood in for,
    // listed again already (a lens may come before the one it replaces has gone), is taken up
    // at once instead: it is selected, nothing is awaited, and the answer is true.
    bool await(std::string title);
    // The device awaited reports itself connected again while still listed (it was
    // disconnected elsewhere, and someone connected it again): its entry is selected and
    // nothing is awaited any more. False for any other device, or when nothing is awaited.
    bool connectedAgain(const std::shared_ptr<INDIGO::Device>& device);
    // The name of the device the window waits for (the last it lost), if it waits.
    std::optional<std::string> awaited() const;
    void setEnabled(bool enabled);

    std::size_t size() const;
    std::string selectedTitle() const;
    std::shared_ptr<INDIGO::Device> selectedDevice() const;
    std::shared_ptr<INDIGO::Device> deviceAt(std::size_t index) const;

private:
    struct Entry {
        std::string title;
        std::shared_ptr<INDIGO::Device> device;
    };
    // With the lock held: removes the device entry of that title; false when there is none.
    bool eraseLocked(std::string_view title);
    // With the lock held: selects the entry, as the user's choice does.
    void chooseLocked(int index);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t firstDevice_ = 0; // 1 past a placeholder
    int selected_ = -1;
    bool enabled_ = true;
    // The devices lost without the user's choice, the last first, and whether the window waits
    // for them (it lost its device and nothing was chosen since).
    std::vector<std::string> lost_;
    bool waiting_ = false;
};

} // namespace zeta::common
