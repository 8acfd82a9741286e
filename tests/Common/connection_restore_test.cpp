#include "Common/connection_restore.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using zeta::common::ConnectionRestore;
using Report = ConnectionRestore::Report;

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
        std::vector<std::pair<Report, ConnectionRestore::Values>> reports;
        bool refused;
    };
    const Case cases[] = {
        {"taken", {{Report::Ok, {{"VERTICAL", 2}, {"HORIZONTAL", 2}}}}, false},
        {"taken, with more items and the wire's rounding",
         {{Report::Ok, {{"HORIZONTAL", 2.0000000001}, {"VERTICAL", 2}, {"X", 7}}}},
         false},
        {"the device's own reports crossing the request, then taken",
         {{Report::Ok, own}, {Report::Idle, own}, {Report::Ok, bin}},
         false},
        {"echoed, then settled", {{Report::Idle, bin}, {Report::Ok, bin}}, false},
        {"refused", {{Report::Alert, bin}}, true},
        {"refused after a report of its own", {{Report::Ok, own}, {Report::Alert, own}}, true},
        {"an item missing, then refused", {{Report::Ok, {{"HORIZONTAL", 2}}}, {Report::Alert, {}}}, true},
        // An INDI driver puts the values asked in its property before it checks them.
        {"echoed, then refused", {{Report::Idle, bin}, {Report::Alert, bin}}, true},
    };
    const std::string device = "CCD Simulator";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(r.reported(device, "CCD_BIN", Report::Alert, own)) << "nothing was sent";
        r.sent(device, "CCD_BIN", bin);
        std::optional<ConnectionRestore::Restore> answer;
        for (const auto& [report, values] : c.reports)
            if (!answer) answer = r.reported(device, "CCD_BIN", report, values);
        EXPECT_EQ(answer.has_value(), c.refused);
        if (answer) {
            EXPECT_EQ(answer->values, bin);
            EXPECT_EQ(answer->source, ConnectionRestore::Source::Chosen);
        }
        // Answered: the reports after it are the device's own.
        EXPECT_FALSE(r.reported(device, "CCD_BIN", Report::Alert, own));
    }
    // A send the user overrides, or one of a connection gone, waits for no answer.
    r.sent(device, "CCD_BIN", bin);
    r.hold("CCD Simulator", "CCD_BIN", {{"HORIZONTAL", 3}, {"VERTICAL", 3}});
    EXPECT_FALSE(r.reported(device, "CCD_BIN", Report::Alert, {}));
    r.sent(device, "CCD_BIN", bin);
    r.chose(device, "CCD_BIN");
    EXPECT_FALSE(r.reported(device, "CCD_BIN", Report::Alert, {}));
    r.sent(device, "CCD_BIN", bin);
    r.reset();
    EXPECT_FALSE(r.reported(device, "CCD_BIN", Report::Alert, {}));
    // Held values outlive the connection: they are what the device gets when it comes back.
    EXPECT_TRUE(r.held("CCD Simulator", "CCD_BIN"));
}

// A connection that is under way: its report taken, as a window does.
void connect(ConnectionRestore& r) {
    ASSERT_TRUE(r.connected([](std::string_view) { return true; }));
}

TEST(ConnectionRestore, ADeviceThatWentAwayIsGivenBackWhatItHeldUntilItAnswers) {
    using Values = ConnectionRestore::Values;
    using Source = ConnectionRestore::Source;
    const std::string ccd = "CCD Simulator";
    const Values gain30{{"GAIN", 30}}, gain90{{"GAIN", 90}}, gain50{{"GAIN", 50}};
    ConnectionRestore r = restore();
    const auto given = [&](const char* property) {
        const auto wanted = r.wanted(ccd, property);
        return wanted && wanted->source == Source::HeldBefore ? std::optional<Values>(wanted->values) : std::nullopt;
    };
    // Reports before the connection was taken, and of another device, are not what it held.
    r.reported(ccd, "CCD_GAIN", Report::Ok, gain50);
    connect(r);
    r.reported(ccd, "CCD_GAIN", Report::Ok, gain90);
    r.reported(ccd, "CCD_GAIN", Report::Ok, gain30); // set by another client
    r.reported("Other", "CCD_GAIN", Report::Ok, gain50);
    r.reported(ccd, "CCD_MODE", Report::Alert, {{"RAW", 1}, {"JPEG", 0}}); // an alert still says what it holds
    EXPECT_FALSE(r.wanted(ccd, "CCD_GAIN")) << "nothing before it went away";

    r.lost(ccd);
    r.reset();
    connect(r);
    // Back with its defaults, reported before the step runs: it gets what it held.
    r.reported(ccd, "CCD_GAIN", Report::Ok, gain90);
    EXPECT_EQ(given("CCD_GAIN"), gain30);
    EXPECT_EQ(given("CCD_MODE"), (Values{{"RAW", 1}, {"JPEG", 0}}));
    EXPECT_FALSE(r.wanted(ccd, "CCD_BIN"));
    EXPECT_FALSE(r.wanted("Other", "CCD_GAIN")) << "it never went away";
    r.sent(ccd, "CCD_GAIN", gain30, Source::HeldBefore);
    r.reported(ccd, "CCD_GAIN", Report::Ok, gain90); // its own report, crossing the request

    // Gone again before it answered: the request stands, not the defaults in between, and
    // the next connection gives it again.
    r.lost(ccd);
    r.reset();
    connect(r);
    EXPECT_EQ(given("CCD_GAIN"), gain30);
    r.sent(ccd, "CCD_GAIN", gain30, Source::HeldBefore);
    EXPECT_FALSE(r.reported(ccd, "CCD_GAIN", Report::Ok, gain30));
    // Answered: the stored settings apply again at a connection the user asks for.
    EXPECT_FALSE(r.wanted(ccd, "CCD_GAIN"));
    // ... and the next loss keeps what it holds by then.
    r.reported(ccd, "CCD_GAIN", Report::Ok, gain50);
    r.lost(ccd);
    EXPECT_EQ(given("CCD_GAIN"), gain50);

    // A request it never answers is kept for one more connection at most: then what the
    // device reported since is what it holds.
    r.sent(ccd, "CCD_GAIN", gain50, Source::HeldBefore);
    r.reported(ccd, "CCD_GAIN", Report::Ok, gain90);
    r.reset();
    connect(r);
    r.reported(ccd, "CCD_GAIN", Report::Ok, gain30);
    r.lost(ccd);
    EXPECT_EQ(given("CCD_GAIN"), gain30);

    // Refused, it is said as what the device had, once, and not given again.
    r.sent(ccd, "CCD_GAIN", gain30, Source::HeldBefore);
    const auto refusal = r.reported(ccd, "CCD_GAIN", Report::Alert, gain90);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->values, gain30);
    EXPECT_EQ(refusal->source, Source::HeldBefore);
    EXPECT_FALSE(r.wanted(ccd, "CCD_GAIN"));

    // What it held comes before the user's choice here; when they agree, it is the choice.
    const Values bin2{{"HORIZONTAL", 2}, {"VERTICAL", 2}}, bin3{{"HORIZONTAL", 3}, {"VERTICAL", 3}};
    r.hold(ccd, "CCD_BIN", bin2);
    r.reported(ccd, "CCD_BIN", Report::Ok, bin3); // set by another client
    r.reported(ccd, "CCD_FRAME_TYPE", Report::Ok, {{"DARK", 1}});
    r.reported(ccd, "CCD_FRAME", Report::Ok, {{"WIDTH", 640}});
    r.hold(ccd, "CCD_FRAME", {{"WIDTH", 640}});
    r.lost(ccd);
    EXPECT_EQ(given("CCD_BIN"), bin3);
    const auto frame = r.wanted(ccd, "CCD_FRAME");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->source, Source::Chosen);
    // ... and what the user sets in the window after it went away comes before both.
    r.hold(ccd, "CCD_BIN", bin2);
    r.chose(ccd, "CCD_FRAME_TYPE");
    const auto bin = r.wanted(ccd, "CCD_BIN");
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->values, bin2);
    EXPECT_EQ(bin->source, Source::Chosen);
    EXPECT_FALSE(r.wanted(ccd, "CCD_FRAME_TYPE"));
}

// A frame given back that the device no longer fits (its sensor is smaller now), refused after
// it was echoed: the refusal says what the device reported before it, and the refused frame is
// neither what it holds nor what it is given at its next return.
TEST(ConnectionRestore, ARefusalSaysWhatTheDeviceHadBeforeAndIsNotTakenAsWhatItHolds) {
    using Values = ConnectionRestore::Values;
    using Source = ConnectionRestore::Source;
    const std::string ccd = "CCD Simulator";
    const Values big{{"LEFT", 100}, {"TOP", 50}, {"WIDTH", 2400}, {"HEIGHT", 1600}};
    const Values full{{"LEFT", 0}, {"TOP", 0}, {"WIDTH", 1280}, {"HEIGHT", 1024}};
    ConnectionRestore r = restore();
    connect(r);
    r.reported(ccd, "CCD_FRAME", Report::Ok, big);
    r.lost(ccd);
    r.reset();
    connect(r);
    // Back with a smaller sensor: its frame defined as zeros, the one it had given back, its
    // own frame reported meanwhile, then the one it had echoed and refused.
    r.reported(ccd, "CCD_FRAME", Report::Idle, {{"LEFT", 0}, {"TOP", 0}, {"WIDTH", 0}, {"HEIGHT", 0}});
    const auto wanted = r.wanted(ccd, "CCD_FRAME");
    ASSERT_TRUE(wanted);
    EXPECT_EQ(wanted->values, big);
    r.sent(ccd, "CCD_FRAME", wanted->values, wanted->source);
    EXPECT_FALSE(r.reported(ccd, "CCD_FRAME", Report::Ok, full));
    EXPECT_FALSE(r.reported(ccd, "CCD_FRAME", Report::Idle, big));
    const auto refusal = r.reported(ccd, "CCD_FRAME", Report::Alert, big);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->values, big);
    EXPECT_EQ(refusal->source, Source::HeldBefore);
    EXPECT_EQ(refusal->before, full);

    r.lost(ccd);
    const auto next = r.wanted(ccd, "CCD_FRAME");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->values, full);
    // Nothing reported in a connection before the send: nothing to go back to.
    r.reset();
    connect(r);
    r.sent(ccd, "CCD_FRAME", big, Source::Chosen);
    const auto unknown = r.reported(ccd, "CCD_FRAME", Report::Alert, big);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->before);
}

TEST(ConnectionRestore, ADeviceGoneBeforeItAnsweredWhatTheWindowAskedIsNotGivenBackWhatItHadBefore) {
    using Values = ConnectionRestore::Values;
    const std::string ccd = "CCD Simulator";
    const Values bin1{{"HORIZONTAL", 1}, {"VERTICAL", 1}}, bin2{{"HORIZONTAL", 2}, {"VERTICAL", 2}};
    struct Case {
        const char* name;
        const char* property;
        std::function<void(ConnectionRestore&)> ask;
        std::optional<Values> wanted; // then: the stored setting applies, or the choice
    };
    const Case cases[] = {
        {"a stored setting", "CCD_GAIN", [&](ConnectionRestore& r) { r.asked(ccd, "CCD_GAIN"); }, std::nullopt},
        {"a setting chosen", "CCD_GAIN", [&](ConnectionRestore& r) { r.chose(ccd, "CCD_GAIN"); }, std::nullopt},
        {"a binning chosen", "CCD_BIN", [&](ConnectionRestore& r) { r.hold(ccd, "CCD_BIN", bin2); }, bin2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRestore r = restore();
        connect(r);
        const Values had = c.property == std::string("CCD_BIN") ? bin1 : Values{{"GAIN", 0}};
        r.reported(ccd, c.property, Report::Ok, had);
        c.ask(r);
        r.lost(ccd);
        r.reset();
        connect(r);
        const auto wanted = r.wanted(ccd, c.property);
        EXPECT_EQ(wanted ? std::optional(wanted->values) : std::nullopt, c.wanted);
        // Its answer before it went would have been what it held.
        c.ask(r);
        r.reported(ccd, c.property, Report::Ok, had);
        r.lost(ccd);
        EXPECT_TRUE(r.wanted(ccd, c.property));
    }
}

} // namespace
