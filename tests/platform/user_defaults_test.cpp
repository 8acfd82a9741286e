/*
 * Tests a settings store kept as a JSON file, with typed accessors, synchronize() to write and a
 * reload to read back. They cover how each stored kind reads through each accessor, colour
 * archives, kinds kept across a reload, and what happens when the file is unreadable or cut short:
 * the bad file is set aside unchanged and every whole entry is recovered. The last test covers the
 * single-holder lock file. Each test works inside its own temporary folder, which is removed at
 * the end.
 */
#include "platform/user_defaults.h"

#include "platform/instance_lock.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>

namespace {

using zeta::platform::Color;
using zeta::platform::DefaultsData;
using zeta::platform::DefaultsValue;
using zeta::platform::UserDefaults;

// A fresh folder under the system temporary directory, named with a random number, and removed
// with everything in it when the object is destroyed.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("zeta-defaults-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One stored value and what each accessor must return for it; the defaults noted beside the fields
// are the ones the test passes.
struct StoredCase {
    const char* name;
    std::optional<DefaultsValue> stored; // none: key absent
    std::string asString;                // default "dflt"
    double asDouble;                     // default -1
    long long asInteger;                 // default -1
    bool asBoolFromFalse;                // default false
    bool asBoolFromTrue;                 // default true
};

// Text reads as its leading number: "42abc" gives 42, and "  -2.5e1x" gives -25 as a double but -2
// as an integer. A real is truncated, so -3.75 gives -3. A bool reads true only from 1, 1.0 or
// true, and false only from 0 or false; text, 7 and data give the default. Data gives every
// default.
const StoredCase kCases[] = {
    {"absent", std::nullopt, "dflt", -1, -1, false, true},
    {"text 42abc", DefaultsValue(std::string("42abc")), "42abc", 42, 42, false, true},
    {"text YES", DefaultsValue(std::string("YES")), "YES", 0, 0, false, true},
    {"text with blanks", DefaultsValue(std::string("  -2.5e1x")), "  -2.5e1x", -25, -2, false, true},
    {"integer 1", DefaultsValue(1LL), "1", 1, 1, true, true},
    {"integer 0", DefaultsValue(0LL), "0", 0, 0, false, false},
    {"integer 7", DefaultsValue(7LL), "7", 7, 7, false, true},
    {"real -3.75", DefaultsValue(-3.75), "-3.75", -3.75, -3, false, true},
    {"real 1.0", DefaultsValue(1.0), "1", 1, 1, true, true},
    {"bool true", DefaultsValue(true), "1", 1, 1, true, true},
    {"bool false", DefaultsValue(false), "0", 0, 0, false, false},
    {"data", DefaultsValue(DefaultsData{"\x01\x02"}), "dflt", -1, -1, false, true},
};

TEST(UserDefaults, EachAccessorReadsEachStoredKind) {
    TemporaryFolder folder;
    UserDefaults store(folder.path() / "d.json");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The same key serves every row, so it is removed first; otherwise the absent row and each
        // new value would see the previous row's value.
        store.removeObjectForKey("k");
        if (c.stored) store.setObject(*c.stored, "k");
        EXPECT_EQ(store.stringForKey("k", "dflt"), c.asString);
        EXPECT_DOUBLE_EQ(store.doubleForKey("k", -1), c.asDouble);
        EXPECT_EQ(store.integerForKey("k", -1), c.asInteger);
        EXPECT_EQ(store.boolForKey("k", false), c.asBoolFromFalse);
        EXPECT_EQ(store.boolForKey("k", true), c.asBoolFromTrue);
    }
}

// colorForKey accepts only data holding an archived colour. Data that cannot be parsed, data with
// a value out of range, and the right archive stored as text instead of data all give the
// fallback.
TEST(UserDefaults, ColorsRoundTripAndAnythingElseGivesTheDefault) {
    TemporaryFolder folder;
    UserDefaults store(folder.path() / "d.json");
    const Color fallback{0.1, 0.2, 0.3, 1};
    const Color stored{0.25, 0.5, 0.75, 0.5};
    store.setColor(stored, "markerColor");
    EXPECT_EQ(store.colorForKey("markerColor", fallback), stored);
    EXPECT_EQ(store.colorForKey("absent", fallback), fallback);
    store.setObject(DefaultsData{"not a colour"}, "bad");
    EXPECT_EQ(store.colorForKey("bad", fallback), fallback);
    store.setObject(DefaultsData{"srgb 0 1 2 1"}, "outOfRange");
    EXPECT_EQ(store.colorForKey("outOfRange", fallback), fallback);
    store.setObject(std::string(zeta::platform::archiveColor(stored)), "textNotData");
    EXPECT_EQ(store.colorForKey("textNotData", fallback), fallback);
}

// The values 1, 1.0, true and "1" look alike as text but must come back as their own kinds. The
// file sits in a folder that does not exist yet, so synchronize has to create it. Data holding NUL
// and 0xff bytes must come back exactly.
TEST(UserDefaults, SynchronizeKeepsKindsAcrossReload) {
    TemporaryFolder folder;
    const auto file = folder.path() / "nested" / "d.json";
    {
        UserDefaults store(file);
        store.setBool(true, "b");
        store.setInteger(1, "i");
        store.setDouble(1.0, "r");
        store.setObject(std::string("1"), "s");
        store.setObject(DefaultsData{std::string("\0\xff", 2)}, "d");
        store.setObject(std::string("bad utf8 \xc3"), "latin");
        ASSERT_TRUE(store.synchronize());
    }
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.objectForKey("b"), DefaultsValue(true));
    EXPECT_EQ(reloaded.objectForKey("i"), DefaultsValue(1LL));
    EXPECT_EQ(reloaded.objectForKey("r"), DefaultsValue(1.0));
    EXPECT_EQ(reloaded.objectForKey("s"), DefaultsValue(std::string("1")));
    EXPECT_EQ(reloaded.objectForKey("d"), DefaultsValue(DefaultsData{std::string("\0\xff", 2)}));
    // Text that is not valid UTF-8 only has to come back as some value.
    EXPECT_TRUE(reloaded.objectForKey("latin").has_value());
}

// Reads the whole file as raw bytes.
std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whatever the bad content, the store opens empty and reports the file, a reason and where the
// bytes were set aside. The copy sits in the same folder with an "unreadable-" name and holds the
// bytes unchanged. The new file written next must then read cleanly.
TEST(UserDefaults, AnUnreadableFileIsKeptAsItWasBesideTheNewOneAndNeverWrittenOver) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"cut short", "{\n  \"indigoPortNumber\": 76", "not complete JSON"},
        {"not JSON", "[General]\nindigoPortNumber=7624\n", "not complete JSON"},
        {"empty", "", "not complete JSON"},
        {"not an object", "[1, 2]", "no settings object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const auto file = folder.path() / "org.zeta.Zeta.json";
        // One kept from an earlier start stays too.
        for (int start = 0; start < 2; ++start) {
            // The same bad bytes are written again on the second start, so a second copy is set
            // aside beside the first.
            std::ofstream(file, std::ios::binary) << c.bytes;
            UserDefaults store(file);
            EXPECT_TRUE(store.keys().empty());
            ASSERT_TRUE(store.unreadable().has_value());
            EXPECT_EQ(store.unreadable()->file, file);
            EXPECT_NE(store.unreadable()->reason.find(c.reason), std::string::npos) << store.unreadable()->reason;
            const auto kept = store.unreadable()->keptAs;
            EXPECT_EQ(kept.parent_path(), folder.path());
            EXPECT_EQ(kept.extension(), ".json");
            EXPECT_NE(kept.filename().string().find("org.zeta.Zeta.unreadable-"), std::string::npos);
            EXPECT_EQ(bytesOf(kept), c.bytes);
            store.setInteger(5, "new");
            EXPECT_TRUE(store.synchronize());
            EXPECT_FALSE(UserDefaults(file).unreadable().has_value());
        }
        // Two copies and one new file: the second copy did not replace the first.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3) << "two kept, one new";
    }
    // Absent is not unreadable.
    TemporaryFolder folder;
    EXPECT_FALSE(UserDefaults(folder.path() / "none.json").unreadable().has_value());
}

// What a crash of the machine leaves of a file the store wrote: the file cut at every byte,
// and one entry damaged in the middle. Whatever is kept is what was stored, each entry is kept
// or said lost, and an entry is kept as soon as its comma (or, for a text, its closing quote) is there.
TEST(UserDefaults, ADamagedFileKeepsEveryWholeEntryAndSaysWhichWereLost) {
    TemporaryFolder folder;
    const auto file = folder.path() / "org.zeta.Zeta.json";
    // The values put quotes, commas, braces and newlines inside text, and NUL and high bytes
    // inside data. These are the characters that also delimit the JSON.
    const std::vector<std::pair<std::string, DefaultsValue>> stored = {
        {"captureFolder", DefaultsValue(std::string("/home/me/night \"one\",\n{x}"))},
        {"count", DefaultsValue(12LL)},
        {"duration", DefaultsValue(-2.5)},
        {"hidePanels", DefaultsValue(false)},
        {"indigoPortNumber", DefaultsValue(7624LL)},
        {"markerColor", DefaultsValue(DefaultsData{std::string("\0\x01\xfe,}", 5)})},
        {"outputFormat", DefaultsValue(std::string("SER video"))},
        {"sequencerName1", DefaultsValue(std::string("M 31 \u00e9"))},
    };
    std::string written;
    {
        UserDefaults store(file);
        for (const auto& [key, value] : stored)
            store.setObject(value, key);
        ASSERT_TRUE(store.synchronize());
        written = bytesOf(file);
    }
    // Where each entry is whole: its comma (or the closing brace) written.
    std::map<std::string, std::size_t> wholeAt;
    for (const auto& [key, value] : stored) {
        // Each entry is found by the line start the store writes, two spaces and the quoted key.
        const std::size_t at = written.find("\n  \"" + key + "\": ");
        ASSERT_NE(at, std::string::npos) << key;
        // wholeAt is the newline that starts the next entry, just after this entry's comma. A cut
        // of that length therefore includes the comma. For the last entry it is the newline before
        // "}", so the cut includes the closing quote.
        const std::size_t next = written.find("\n  \"", at + 1);
        // The last entry, a text, is whole with its closing quote.
        wholeAt[key] = next != std::string::npos ? next : written.rfind("\n}");
    }
    // A longer cut must never keep fewer entries than a shorter one.
    std::size_t keptBefore = 0;
    // Every prefix from empty to one byte short is tried. The folder is cleared each time so that
    // copies set aside by earlier cuts do not pile up.
    for (std::size_t length = 0; length < written.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        std::ofstream(file, std::ios::binary) << written.substr(0, length);
        const UserDefaults store(file);
        // A cut that reads as a whole file must still hold every entry.
        if (!store.unreadable()) {
            // Only the last line break is gone: the file is whole.
            EXPECT_EQ(store.keys().size(), stored.size());
            continue;
        }
        const auto& unreadable = *store.unreadable();
        // Each entry is either read back equal to what was stored, named lost, or covered by
        // moreLost, and never both read and lost.
        EXPECT_EQ(unreadable.kept, store.keys().size());
        EXPECT_GE(unreadable.kept, keptBefore);
        keptBefore = unreadable.kept;
        for (const auto& [key, value] : stored) {
            const auto read = store.objectForKey(key);
            const bool lost = std::find(unreadable.lost.begin(), unreadable.lost.end(), key) != unreadable.lost.end();
            if (read) EXPECT_EQ(*read, value) << key;
            EXPECT_FALSE(read && lost) << key;
            EXPECT_TRUE(read || lost || unreadable.moreLost) << key;
            if (length >= wholeAt[key]) EXPECT_TRUE(read) << key;
        }
        EXPECT_TRUE(unreadable.moreLost || !unreadable.lost.empty()) << "a cut file says it lost something";
    }

    // A byte changed in the middle: that entry goes, by name, and the ones after it stay.
    std::string damaged = written;
    // The pattern "\"SER video\"" is 11 characters long, so offset 10 is its closing quote.
    // Turning that quote into a newline leaves the text open.
    const std::size_t quote = damaged.find("\"SER video\"") + 10;
    damaged[quote] = '\n';
    std::ofstream(file, std::ios::binary) << damaged;
    const UserDefaults store(file);
    ASSERT_TRUE(store.unreadable().has_value());
    // Only the damaged entry is lost, by name, and the last entry is still read.
    EXPECT_EQ(store.unreadable()->lost, std::vector<std::string>{"outputFormat"});
    EXPECT_FALSE(store.unreadable()->moreLost);
    EXPECT_EQ(store.unreadable()->kept, stored.size() - 1);
    EXPECT_EQ(store.objectForKey("sequencerName1"), stored.back().second);
}

// No new file can be made under /proc, so synchronize fails, but the value stays readable in
// memory.
TEST(UserDefaults, UnwritableFolderReportsFailure) {
    UserDefaults nowhere("/proc/zeta-cannot-write/d.json");
    nowhere.setInteger(3, "kept");
    EXPECT_FALSE(nowhere.synchronize());
    EXPECT_EQ(nowhere.integerForKey("kept", 0), 3);
}

} // namespace

namespace {

// The lock lives in a subfolder that does not exist yet. A second lock on the same file is refused
// and says another holds it. Once the first is destroyed, a new lock takes the file.
TEST(InstanceLock, OneHolderAtATimeAndTheNextTakesItOnceTheFirstLetsGo) {
    using zeta::platform::InstanceLock;
    TemporaryFolder folder;
    const auto file = folder.path() / "sub" / "org.zeta.Zeta.lock";
    auto first = std::make_unique<InstanceLock>(file);
    EXPECT_TRUE(first->held());
    const InstanceLock second(file);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.heldElsewhere());
    first.reset();
    EXPECT_TRUE(InstanceLock(file).held());

    // Nowhere to make it: not held, and not because another holds it.
    const InstanceLock nowhere("/proc/zeta-cannot-write/org.zeta.Zeta.lock");
    EXPECT_FALSE(nowhere.held());
    EXPECT_FALSE(nowhere.heldElsewhere());
    EXPECT_FALSE(nowhere.failure().empty());
}

} // namespace
