#include "Common/connection_restore.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using zeta::common::ConnectionRestore;

enum Step { Mode = 1, Cooler, Lock, Delete };

ConnectionRestore restore() {
    return ConnectionRestore({{Mode, "CCD_MODE"},
                              {Cooler, "CCD_COOLER", "CCD_TEMPERATURE"},
                              {Lock, "DSLR_LOCK"},
                              {Delete, "DSLR_DELETE_IMAGE"}});
}

struct Device {
    std::set<std::string, std::less<>> properties;
    ConnectionRestore::Has has() const {
        return [this](std::string_view name) {
            return properties.contains(name);
        };
    }
};

TEST(ConnectionRestore, EachStepRunsOncePerConnectionWhetherItsPropertiesCameBeforeOrAfterTheReport) {
    ConnectionRestore r = restore();
    Device device{{"CCD_MODE", "CCD_COOLER"}};
    // Defined before the device reported the connection: nothing yet.
    EXPECT_TRUE(r.defined("CCD_MODE", device.has()).empty());
    EXPECT_FALSE(r.applied());

    EXPECT_EQ(r.connected(device.has()).value_or(std::vector<int>{}), std::vector<int>{Mode});
    EXPECT_TRUE(r.applied());
    // The same connection reported again (Busy, then Ok): nothing more.
    EXPECT_FALSE(r.connected(device.has()));

    // Late definitions: a step runs when its last property comes, and only once.
    device.properties.insert("DSLR_DELETE_IMAGE");
    EXPECT_EQ(r.defined("DSLR_DELETE_IMAGE", device.has()), std::vector<int>{Delete});
    EXPECT_TRUE(r.defined("DSLR_DELETE_IMAGE", device.has()).empty());
    EXPECT_TRUE(r.defined("CCD_MODE", device.has()).empty());
    EXPECT_TRUE(r.defined("CCD_COOLER", device.has()).empty());
    device.properties.insert("CCD_TEMPERATURE");
    EXPECT_EQ(r.defined("CCD_TEMPERATURE", device.has()), std::vector<int>{Cooler});
    EXPECT_TRUE(r.defined("SOMETHING_ELSE", device.has()).empty());

    // The next connection restores everything again, in the table's order.
    r.reset();
    EXPECT_FALSE(r.applied());
    device.properties.insert("DSLR_LOCK");
    EXPECT_EQ(r.connected(device.has()), (std::vector<int>{Mode, Cooler, Lock, Delete}));
}

TEST(ConnectionRestore, HeldValuesBelongToTheirDeviceAndARefusalOfTheirSendIsCaughtOnce) {
    ConnectionRestore r = restore();
    EXPECT_FALSE(r.held("CCD Simulator", "CCD_BIN"));
    r.hold("CCD Simulator", "CCD_BIN", {{"HORIZONTAL", 1}, {"VERTICAL", 1}});
    r.hold("CCD Simulator", "CCD_BIN", {{"HORIZONTAL", 2}, {"VERTICAL", 2}});
    ASSERT_TRUE(r.held("CCD Simulator", "CCD_BIN"));
    EXPECT_EQ(*r.held("CCD Simulator", "CCD_BIN"), (ConnectionRestore::Values{{"HORIZONTAL", 2}, {"VERTICAL", 2}}));
    EXPECT_FALSE(r.held("Other", "CCD_BIN"));
    EXPECT_FALSE(r.held("CCD Simulator", "CCD_FRAME"));

    const ConnectionRestore::Values bin{{"HORIZONTAL", 2}, {"VERTICAL", 2}};
    const ConnectionRestore::Values own{{"HORIZONTAL", 1}, {"VERTICAL", 1}};
    struct Case {
        const char* what;
        std::vector<std::pair<bool, ConnectionRestore::Values>> reports; // alert, values
        bool refused;
    };
    const Case cases[] = {
        {"taken", {{false, {{"VERTICAL", 2}, {"HORIZONTAL", 2}}}}, false},
        {"taken, with more items and the wire's rounding",
         {{false, {{"HORIZONTAL", 2.0000000001}, {"VERTICAL", 2}, {"X", 7}}}},
         false},
        {"the device's own reports crossing the request, then taken",
         {{false, own}, {false, own}, {false, bin}},
         false},
        {"refused", {{true, bin}}, true},
        {"refused after a report of its own", {{false, own}, {true, own}}, true},
        {"an item missing, then refused", {{false, {{"HORIZONTAL", 2}}}, {true, {}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(r.refused("CCD_BIN", true, own)) << "nothing was sent";
        r.sent("CCD_BIN", bin);
        std::optional<ConnectionRestore::Values> answer;
        for (const auto& [alert, values] : c.reports)
            if (!answer) answer = r.refused("CCD_BIN", alert, values);
        EXPECT_EQ(answer.has_value(), c.refused);
        if (answer) {
            EXPECT_EQ(*answer, bin);
        }
        // Answered: the reports after it are the device's own.
        EXPECT_FALSE(r.refused("CCD_BIN", true, own));
    }
    // A send the user overrides, or one of a connection gone, waits for no answer.
    r.sent("CCD_BIN", bin);
    r.hold("CCD Simulator", "CCD_BIN", {{"HORIZONTAL", 3}, {"VERTICAL", 3}});
    EXPECT_FALSE(r.refused("CCD_BIN", true, {}));
    r.sent("CCD_BIN", bin);
    r.reset();
    EXPECT_FALSE(r.refused("CCD_BIN", true, {}));
    // Held values outlive the connection: they are what the device gets when it comes back.
    EXPECT_TRUE(r.held("CCD Simulator", "CCD_BIN"));
}

} // namespace
