#pragma once
// The application's preferences store.
//
// Values keep their kind: a stored boolean, integer, real, text and data are told apart
// (a stored 1 and a stored "1" differ). The store lives in one JSON file,
// $XDG_CONFIG_HOME/Zeta/org.zeta.Zeta.json (~/.config when the variable is unset):
// booleans, integers, reals and texts as JSON values of their kind, data as
// {"data": "<base64>"}. Every read names its default; writes stay in memory until
// synchronize(). Safe to use from any thread.
//
// A file that cannot be read as that (cut short, not JSON, not an object, not readable at
// all) is never written over: it is renamed beside the new one, under a name that says it
// was unreadable, and the store starts with the entries that could still be read from it
// whole (platform/defaults_salvage.h), or empty. When even the rename fails the store keeps
// its values in memory only.

#include "platform/color.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zeta::platform {

struct SalvagedEntries;

// Raw bytes kept as a setting (archived colours).
struct DefaultsData {
    std::string bytes;
    bool operator==(const DefaultsData&) const = default;
};

using DefaultsValue = std::variant<bool, long long, double, std::string, DefaultsData>;

// The file a store found unreadable when it was made.
struct UnreadableDefaults {
    std::filesystem::path file;
    std::filesystem::path keptAs; // empty when it could not be moved, and so stays as it was
    std::string reason;
    // The settings read whole from it and kept, and those lost: named where their names
    // could be read; moreLost when others may have stood where it ends or is damaged.
    std::size_t kept = 0;
    std::vector<std::string> lost;
    bool moreLost = false;
};

class UserDefaults {
public:
    // The store of the application's own domain.
    static UserDefaults& standard();
    // Where standard() keeps its file.
    static std::filesystem::path standardPath();

    // A store kept in the given file (read now if it exists).
    explicit UserDefaults(std::filesystem::path file);

    // Typed reads; absent keys and values without a reading of that kind give the default.
    std::string stringForKey(std::string_view key, std::string_view defaultValue) const;
    double doubleForKey(std::string_view key, double defaultValue) const;
    long long integerForKey(std::string_view key, long long defaultValue) const;
    bool boolForKey(std::string_view key, bool defaultValue) const;
    Color colorForKey(std::string_view key, const Color& defaultValue) const;

    std::optional<DefaultsValue> objectForKey(std::string_view key) const;
    std::vector<std::string> keys() const;

    void setBool(bool value, std::string_view key);
    void setInteger(long long value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void setObject(DefaultsValue value, std::string_view key);
    void setColor(const Color& value, std::string_view key); // stores archiveColor() as data
    void removeObjectForKey(std::string_view key);
    void removeAll();

    // Writes the store to its file (atomically: a new file renamed over the old one).
    // False when the file could not be written; the values stay in memory.
    bool synchronize();

    const std::filesystem::path& file() const { return file_; }
    // Set when the file was found unreadable.
    const std::optional<UnreadableDefaults>& unreadable() const { return unreadable_; }

private:
    void load();
    // Moves the file aside; salvaged: what could still be read from it.
    void keepUnreadable(std::string reason);
    void keepUnreadable(std::string reason, const SalvagedEntries& salvaged);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::mutex fileMutex_; // one writer of the file at a time
    std::unordered_map<std::string, DefaultsValue> values_;
    std::optional<UnreadableDefaults> unreadable_; // set by the constructor only
};

} // namespace zeta::platform
