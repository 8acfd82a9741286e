// Whose place a newcomer takes, from plain seats; and what the server's log says of
// connections that end in numbers, on the bus timers moved by hand.

#include "indigo/bus/indigo_timer_internal.h"
#include "indigo/indigo_log.h"
#include "indigo/wire/indigo_connection_log.h"
#include "indigo/wire/indigo_server_places.h"
#include "support/bus_log.h"
#include "support/eventually.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using zeta::indigo::ManualTimerClock;
using zeta::indigo::wire::ConnectionLog;
using zeta::indigo::wire::Link;
using zeta::indigo::wire::placeFor;
using zeta::indigo::wire::Seat;

namespace {

using namespace std::chrono_literals;

in_addr_t address(const char* text) {
    in_addr raw{};
    inet_pton(AF_INET, text, &raw);
    return raw.s_addr;
}

const in_addr_t kHere = address("127.0.0.1");
const in_addr_t kThere = address("127.0.0.2");
const auto kNow = std::chrono::steady_clock::time_point(1h);

// A client that has spoken (heard), read (0: never), with nothing waiting.
Seat client(in_addr_t from, std::uint64_t heard, std::uint64_t read = 0) {
    return Seat{1s, true, std::nullopt, from, heard, read};
}

TEST(ServerPlaces, ANewcomerTakesThePlaceOfOneThatDoesNotKeepUpBeforeAnyThatDoes) {
    struct Case {
        const char* what;
        std::vector<Seat> seats;
        std::size_t goes;
        const char* why;
    };
    const Seat unfinished{2s, false, std::nullopt, kThere, 0, 0};
    Seat stalled = client(kThere, 90, 95);
    stalled.waiting = Link::Waiting{5000, kNow - 10s};
    Seat waitingBriefly = client(kHere, 1, 2);
    waitingBriefly.waiting = Link::Waiting{5000, kNow - 9s};
    // Sent more than its socket takes in unread, a moment ago.
    Seat justBehind = client(kHere, 50);
    justBehind.waiting = Link::Waiting{90000, kNow};
    // A reader in the middle of a frame, taking it.
    Seat taking = client(kThere, 2, 3);
    taking.waiting = Link::Waiting{3000000, kNow};
    Seat behindLonger = justBehind;
    behindLonger.waiting->since = kNow - 1s;
    const std::vector<Case> cases = {
        {"a connection that completed no message goes first",
         {client(kHere, 1), unfinished, stalled},
         1,
         "no whole message came in 2 s"},
        {"then one that has taken nothing of what waited for it its time",
         {client(kHere, 1), stalled, waitingBriefly},
         1,
         "it has taken none of the 5000 bytes waiting for it for 10 s"},
        {"a client with nothing waiting keeps its place before one that has bytes waiting, whatever their age",
         {client(kHere, 1), justBehind, client(kThere, 2)},
         1,
         "it has taken none of the 90000 bytes waiting for it for 0 s"},
        {"of those with bytes waiting, the one that has taken nothing the longest",
         {taking, client(kHere, 1), behindLonger},
         2,
         "it has taken none of the 90000 bytes waiting for it for 1 s"},
        {"a reader heard from long ago stays, one that never read goes though heard since",
         {client(kHere, 1, 2), client(kHere, 50), client(kHere, 40)},
         2,
         "127.0.0.1 holds the most connections (3), and of those not seen reading it was heard from least recently"},
        {"of those that never read, the crowded address goes first",
         {client(kThere, 1), client(kHere, 50), client(kHere, 60)},
         1,
         "127.0.0.1 holds the most connections (2)"},
        {"among readers, the one least recently heard from or read",
         {client(kHere, 1, 70), client(kHere, 60, 3), client(kHere, 20, 65)},
         1,
         "and of them it was heard from or read least recently"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto eviction = placeFor(c.seats, kHere, kNow);
        ASSERT_TRUE(eviction);
        EXPECT_EQ(eviction->seat, c.goes);
        EXPECT_THAT(eviction->why, HasSubstr(c.why));
    }
    EXPECT_FALSE(placeFor({}, kHere, kNow));
}

class ConnectionLogTest : public testing::Test {
protected:
    ConnectionLogTest() {
        indigo_log_message_handler = test_support::captureLog;
        std::lock_guard lock(test_support::logMutex);
        test_support::logLines.clear();
    }
    ~ConnectionLogTest() override { indigo_log_message_handler = nullptr; }

    static std::vector<std::string> lines() {
        std::lock_guard lock(test_support::logMutex);
        return test_support::logLines;
    }

    ManualTimerClock clock;
};

TEST_F(ConnectionLogTest, TheFirstOfEachKindIsWrittenWholeAndTheRestCountedWhenTheSpellIsOver) {
    ConnectionLog log;
    for (int i = 0; i < 1000; ++i) {
        log.note(kHere, "client dropped: its place went to a newcomer", ConnectionLog::Level::Error,
                 "indigo: server: client 127.0.0.1:" + std::to_string(40000 + i) +
                     " dropped: its place went to a newcomer");
        // Its numbers do not make it a kind of its own.
        log.note(kHere, "connection closed: no whole message came within " + std::to_string(i) + " s",
                 ConnectionLog::Level::Error, "indigo: server: closed " + std::to_string(i));
    }
    log.note(kThere, "client dropped: its place went to a newcomer", ConnectionLog::Level::Error,
             "indigo: server: client 127.0.0.2:1 dropped: its place went to a newcomer");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "indigo: server: client 127.0.0.1:40000 dropped: its place went to a newcomer",
                           "indigo: server: closed 0",
                           "indigo: server: client 127.0.0.2:1 dropped: its place went to a newcomer",
                       }));

    clock.advance(ConnectionLog::kSpell - 1ms);
    log.flush();
    EXPECT_EQ(lines().size(), 3u) << "not before the spell is over";
    clock.advance(1ms);
    EXPECT_TRUE(test_support::eventually([] { return lines().size() == 5; })) << "said by its timer";
    const auto said = lines();
    EXPECT_THAT(said, testing::Contains("indigo: server: 999 more from 127.0.0.1 in 5 s: client dropped: its place "
                                        "went to a newcomer"));
    EXPECT_THAT(said, testing::Contains("indigo: server: 999 more from 127.0.0.1 in 5 s: connection closed: no whole "
                                        "message came within 0 s"));

    // A new spell: its first is whole again.
    log.note(kHere, "client went away", ConnectionLog::Level::Error, "indigo: server: client 127.0.0.1:9 went away");
    EXPECT_EQ(lines().back(), "indigo: server: client 127.0.0.1:9 went away");

    // A kind that goes on is counted on in a longer spell, not written whole again; one that
    // stops for a spell is forgotten.
    const std::size_t before = lines().size();
    log.note(kHere, "client dropped: its place went to a newcomer", ConnectionLog::Level::Error, "again");
    EXPECT_EQ(lines().size(), before);
    clock.advance(2 * ConnectionLog::kSpell);
    log.flush();
    EXPECT_THAT(lines(), testing::Contains("indigo: server: 1 more from 127.0.0.1 in 10 s: client dropped: its place "
                                           "went to a newcomer"));
    clock.advance(4 * ConnectionLog::kSpell);
    log.flush();
    log.note(kHere, "client dropped: its place went to a newcomer", ConnectionLog::Level::Error, "whole again");
    EXPECT_EQ(lines().back(), "whole again");
}

// Lines of a flood from many addresses: each address has the first line of each of its kinds
// written whole, as long as the places leave room to count pairs of address and kind; an honest
// client from a new address among them included. Every line is said, whole or in a count.
TEST_F(ConnectionLogTest, EveryAddressHasTheFirstLineOfEachKindWholeUpToThePlaces) {
    const std::vector<std::string> kinds = {"client dropped: its place went to a newcomer", "client went away",
                                            "connection closed: no whole message came within 30 s of connecting"};
    constexpr int kAddresses = 50;
    constexpr int kEach = 10;
    for (const std::size_t places : {std::size_t{64}, std::size_t{10}}) {
        SCOPED_TRACE(places);
        {
            std::lock_guard lock(test_support::logMutex);
            test_support::logLines.clear();
        }
        ConnectionLog log(places);
        std::size_t notes = 0;
        for (int i = 0; i < kEach; ++i) {
            for (int a = 1; a <= kAddresses; ++a) {
                const std::string from = "127.0.1." + std::to_string(a);
                for (const std::string& kind : kinds) {
                    log.note(address(from.c_str()), kind, ConnectionLog::Level::Error,
                             "whole: " + from + " " + kind + " " + std::to_string(i));
                    ++notes;
                }
            }
        }
        log.note(address("127.0.2.1"), "client went away", ConnectionLog::Level::Error, "whole: the honest client");
        ++notes;
        const std::size_t pairs = kAddresses * kinds.size();
        std::vector<std::string> whole;
        for (const std::string& line : lines())
            if (line.rfind("whole: ", 0) == 0) whole.push_back(line);
        const std::size_t counted = ConnectionLog::kKindsPerPlace * places;
        EXPECT_EQ(whole.size(), std::min(counted, pairs + 1));
        EXPECT_EQ(std::count(whole.begin(), whole.end(), "whole: the honest client"), counted > pairs ? 1 : 0);
        for (const std::string& line : whole)
            EXPECT_THAT(line, testing::AnyOf(testing::EndsWith(" 0"), testing::Eq("whole: the honest client")));

        log.flush(true);
        std::size_t said = whole.size();
        for (const std::string& line : lines()) {
            const auto more = line.find(" more ");
            if (line.rfind("indigo: server: ", 0) == 0 && more != std::string::npos)
                said += std::stoull(line.substr(16, more - 16));
        }
        EXPECT_EQ(said, notes);
    }
}

// Whom a newcomer put out is written whole with why, whatever the kind, while the minute's share
// (one line per place) lasts; past it such lines are counted with their kind.
TEST_F(ConnectionLogTest, NamedLinesAreWrittenWholeWhileTheMinutesShareLasts) {
    constexpr std::size_t kPlaces = 10;
    ConnectionLog log(kPlaces);
    const auto dropped = [&](int port) {
        log.note(kHere, "client dropped: its place went to a newcomer", ConnectionLog::Level::Error,
                 "client 127.0.0.1:" + std::to_string(port) + " dropped", true);
    };
    for (int port = 1; port <= 25; ++port)
        dropped(port);
    // The first of its kind, then the share.
    ASSERT_EQ(lines().size(), 1 + kPlaces);
    for (std::size_t i = 0; i < lines().size(); ++i)
        EXPECT_EQ(lines()[i], "client 127.0.0.1:" + std::to_string(i + 1) + " dropped");
    clock.advance(ConnectionLog::kSpell);
    log.flush();
    EXPECT_EQ(lines().back(), "indigo: server: 14 more from 127.0.0.1 in 5 s: client dropped: its place went to a "
                              "newcomer");
    clock.advance(ConnectionLog::kNamedSpan);
    dropped(26);
    EXPECT_EQ(lines().back(), "client 127.0.0.1:26 dropped") << "a new minute, a new share";
}

// A flood that goes on, from many addresses and of several kinds, named lines among them, writes
// about as many lines a minute however fast it comes: each pair of address and kind is written
// whole once and then counted in spells that grow to a minute, and named lines take at most
// their share.
TEST_F(ConnectionLogTest, AFloodThatGoesOnWritesABoundedNumberOfLinesAMinute) {
    constexpr std::size_t kPlaces = 64;
    constexpr int kAddresses = 30;
    constexpr int kMinutes = 4;
    const std::size_t pairs = 2 * kAddresses;
    for (const int perSecond : {1, 6}) {
        SCOPED_TRACE(perSecond);
        {
            std::lock_guard lock(test_support::logMutex);
            test_support::logLines.clear();
        }
        ConnectionLog log(kPlaces);
        std::vector<std::size_t> perMinute;
        std::size_t counted = 0;
        for (int second = 0; second < 60 * kMinutes; ++second) {
            for (int a = 1; a <= kAddresses; ++a) {
                const std::string from = "127.0.1." + std::to_string(a);
                for (int i = 0; i < perSecond; ++i) {
                    log.note(address(from.c_str()), "client dropped: its place went to a newcomer",
                             ConnectionLog::Level::Error, "dropped from " + from, true);
                    log.note(address(from.c_str()), "connection closed: no whole message came within 30 s",
                             ConnectionLog::Level::Error, "closed from " + from);
                }
            }
            clock.advance(1s);
            log.flush();
            if (second % 60 == 59) {
                perMinute.push_back(lines().size() - counted);
                counted = lines().size();
            }
        }
        // The first minute: the first of each pair, the named share and the counts of spells
        // of 5, 10 and 20 s; then the share and about one count a minute for each pair.
        EXPECT_LE(perMinute[0], pairs + kPlaces + 3 * pairs);
        for (int minute = 2; minute < kMinutes; ++minute)
            EXPECT_LE(perMinute[static_cast<std::size_t>(minute)], kPlaces + 2 * pairs) << "minute " << minute + 1;
        const auto all = lines();
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [](const std::string& line) { return line.rfind("closed from ", 0) == 0; }),
                  kAddresses)
            << "each address's first of the kind, once";
    }
}

} // namespace
