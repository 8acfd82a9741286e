#include "Common/device_list.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using zeta::common::DeviceList;

std::shared_ptr<INDIGO::Device> device(const std::string& name) {
    return std::make_shared<INDIGO::Device>(name);
}

TEST(DeviceList, ReplacingOrRemovingAnEntryKeepsTheSelectionOnItsOwnEntry) {
    // With a placeholder (the focuser's and wheel's popups) and without (the camera's).
    for (const bool placeholder : {true, false}) {
        SCOPED_TRACE(placeholder);
        DeviceList list = placeholder ? DeviceList("No focuser") : DeviceList();
        const std::vector<std::string> head =
            placeholder ? std::vector<std::string>{"No focuser"} : std::vector<std::string>{};
        const int offset = placeholder ? 1 : 0;
        EXPECT_EQ(list.selectedIndex(), placeholder ? 0 : -1);
        EXPECT_EQ(list.selectedDevice(), nullptr);

        const auto a = device("A"), b = device("B"), c = device("C");
        list.add(a);
        list.add(b);
        list.add(c);
        list.add(nullptr); // ignored
        list.selectItemWithTitle("C");
        EXPECT_EQ(list.selectedIndex(), offset + 2);

        // A again: its old entry goes, the new one comes last; C's entry moves up with it.
        const auto a2 = device("A");
        list.add(a2);
        auto titles = head;
        titles.insert(titles.end(), {"B", "C", "A"});
        EXPECT_EQ(list.titles(), titles);
        EXPECT_EQ(list.selectedDevice(), c);
        EXPECT_EQ(list.deviceAt(list.size() - 1), a2);

        list.remove("B");
        EXPECT_EQ(list.selectedTitle(), "C");
        list.remove("C"); // the selected entry goes: none is selected
        EXPECT_EQ(list.selectedIndex(), -1);
        EXPECT_EQ(list.selectedTitle(), "");

        // The placeholder stays whatever is removed.
        list.remove("No focuser");
        EXPECT_EQ(list.size(), static_cast<std::size_t>(offset + 1));
        list.select(5);
        EXPECT_EQ(list.selectedIndex(), -1);
        EXPECT_EQ(list.deviceAt(7), nullptr);
    }
}

TEST(DeviceList, TheAwaitedDeviceIsSelectedWhenItIsListedAgainAfterItsEntryWent) {
    DeviceList list("No focuser");
    const auto a = device("A"), b = device("B");
    list.add(a);
    list.add(b);
    list.select(0);
    list.await("A");

    // Announced again while still listed: not back from anywhere.
    EXPECT_FALSE(list.add(device("A")));
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_EQ(list.awaited(), "A");

    list.remove("A");
    EXPECT_FALSE(list.add(device("C"))); // another device
    const auto back = device("A");
    EXPECT_TRUE(list.add(back));
    EXPECT_EQ(list.selectedDevice(), back);
    EXPECT_EQ(list.awaited(), std::nullopt);
    list.remove("A");
    EXPECT_FALSE(list.add(device("A"))); // once only

    // A choice of the user's, or of a remote client's, forgets it.
    for (const bool remote : {false, true}) {
        list.await("B");
        list.remove("B");
        if (remote)
            list.selectItemWithTitle("No focuser");
        else
            list.choose(0);
        EXPECT_FALSE(list.add(device("B"))) << remote;
        EXPECT_EQ(list.selectedIndex(), 0) << remote;
    }
}

// A device disconnected elsewhere stays listed: it is taken up again when it reports itself
// connected again, once, and only while it is the one awaited.
TEST(DeviceList, TheAwaitedDeviceStillListedIsSelectedWhenItIsConnectedAgain) {
    DeviceList list("No wheel");
    const auto a = device("A"), b = device("B");
    list.add(a);
    list.add(b);
    EXPECT_FALSE(list.connectedAgain(a)) << "nothing awaited";
    list.select(0);
    list.await("A");
    EXPECT_FALSE(list.connectedAgain(b));
    EXPECT_FALSE(list.connectedAgain(device("A"))) << "another device of that name, not listed";
    EXPECT_TRUE(list.connectedAgain(a));
    EXPECT_EQ(list.selectedDevice(), a);
    EXPECT_EQ(list.awaited(), std::nullopt);
    EXPECT_FALSE(list.connectedAgain(a));

    // The user's choice since ends the wait.
    list.select(0);
    list.await("A");
    list.choose(2);
    EXPECT_FALSE(list.connectedAgain(a));
    EXPECT_EQ(list.selectedDevice(), b);
}

// Two bodies, each with its lens: the lens chosen for one stands in for the other's, and
// each comes back with its body, whichever of the two lenses the bus reports first.
TEST(DeviceList, ADeviceChosenWhileAnotherWasAwaitedStandsInForIt) {
    DeviceList list("No focuser");
    const auto lose = [&](const std::string& name) {
        list.select(0);
        list.await(name);
        list.remove(name);
    };
    const auto indexOf = [&](const std::string& name) {
        const auto titles = list.titles();
        return static_cast<int>(std::find(titles.begin(), titles.end(), name) - titles.begin());
    };
    list.add(device("Nikon lens"));
    list.choose(indexOf("Nikon lens"));
    lose("Nikon lens");
    EXPECT_FALSE(list.add(device("Canon lens")));
    list.choose(indexOf("Canon lens"));
    EXPECT_EQ(list.awaited(), std::nullopt);
    // While the stand-in is in use, the first is not taken up again.
    EXPECT_FALSE(list.add(device("Nikon lens")));
    EXPECT_EQ(list.selectedTitle(), "Canon lens");
    list.remove("Nikon lens");

    for (const std::string back : {"Nikon lens", "Canon lens", "Nikon lens"}) {
        lose(back == "Nikon lens" ? "Canon lens" : "Nikon lens");
        EXPECT_TRUE(list.awaited());
        EXPECT_TRUE(list.add(device(back))) << back;
        EXPECT_EQ(list.selectedTitle(), back);
        EXPECT_EQ(list.awaited(), std::nullopt);
    }

    // The other lens may be listed before the one in use goes: it is taken up as that goes.
    EXPECT_FALSE(list.add(device("Canon lens")));
    EXPECT_EQ(list.selectedTitle(), "Nikon lens");
    list.select(0);
    EXPECT_TRUE(list.await("Nikon lens"));
    EXPECT_EQ(list.selectedTitle(), "Canon lens");
    EXPECT_EQ(list.awaited(), std::nullopt);
    list.remove("Nikon lens");

    // Choosing no focuser forgets both, here or through the application's device.
    for (const bool remote : {false, true}) {
        lose(list.selectedTitle());
        if (remote)
            list.selectItemWithTitle("No focuser");
        else
            list.choose(0);
        EXPECT_FALSE(list.add(device("Canon lens"))) << remote;
        EXPECT_FALSE(list.add(device("Nikon lens"))) << remote;
        EXPECT_EQ(list.selectedIndex(), 0) << remote;
        list.choose(indexOf("Nikon lens"));
    }
}

} // namespace
