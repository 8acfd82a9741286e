/*
 * Preferences are kept as a map from key to DefaultsValue under mutex_, loaded from a JSON object
 * file in the constructor and written back whole by synchronize through a temporary file. Bytes
 * are stored as an object with one base64 "data" member; the other kinds map straight to JSON
 * values. A file that does not parse is salvaged entry by entry and renamed aside under a time
 * stamp; if it cannot be moved, saving is refused. The getters convert between kinds: a string
 * yields its leading number, and a number counts as a bool only when it is exactly 0 or 1.
 */
#include "platform/user_defaults.h"

#include "platform/defaults_salvage.h"
#include "platform/number_text.h"
#include "platform/system_log.h"

#include <QByteArray>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace zeta::platform {
namespace {

using json = nlohmann::json;

std::string base64Encode(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// Any character that is not base64 fails the whole decode, so fromJson drops that entry instead of
// keeping partial bytes.
std::optional<std::string> base64Decode(const std::string& text) {
    auto result =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded.toStdString();
}

json toJson(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, DefaultsData>) {
                // Bytes are wrapped in an object so that fromJson can tell them from a plain
                // string value.
                return json{{"data", base64Encode(v.bytes)}};
            } else {
                return json(v);
            }
        },
        value);
}

std::optional<DefaultsValue> fromJson(const json& value) {
    if (value.is_boolean()) return DefaultsValue(value.get<bool>());
    if (value.is_number_integer()) {
        // An integer above the long long maximum, up to 18446744073709551615, becomes a double
        // near 1.8e19 instead of wrapping to a negative number.
        if (value.is_number_unsigned() && value.get<unsigned long long>() > std::numeric_limits<long long>::max()) {
            return DefaultsValue(value.get<double>());
        }
        return DefaultsValue(value.get<long long>());
    }
    if (value.is_number_float()) return DefaultsValue(value.get<double>());
    if (value.is_string()) return DefaultsValue(value.get<std::string>());
    // Only an object whose single member is a "data" string that decodes is read as bytes; arrays,
    // null and any other object give nullopt, and the entry is not loaded.
    if (value.is_object() && value.size() == 1 && value.contains("data") && value["data"].is_string()) {
        if (auto bytes = base64Decode(value["data"].get<std::string>())) return DefaultsValue(DefaultsData{*bytes});
    }
    return std::nullopt;
}

long long truncateToInteger(double v) {
    if (std::isnan(v)) return 0;
    // 9.2233720368547758e18 is 2^63 as a double; that value and anything above it cannot be
    // converted to long long, so they clamp. The lower bound -2^63 also returns the minimum.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
    // For example, 3.9 gives 3 and -2.7 gives -2.
    return static_cast<long long>(v); // conversion truncates toward zero
}

} // namespace

std::filesystem::path UserDefaults::standardPath() {
    std::filesystem::path base;
    // An environment variable that is set but empty is passed over, the same as one that is unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "Zeta" / "org.zeta.Zeta.json";
}

UserDefaults& UserDefaults::standard() {
    // Never destroyed: threads still running at exit may read a preference.
    static UserDefaults* store = new UserDefaults(standardPath());
    return *store;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    // load writes values_ and unreadable_ without taking mutex_; it is called only here, while the
    // object is still being built.
    load();
}

void UserDefaults::load() {
    std::error_code error;
    // A missing file gives empty defaults and is not treated as unreadable; an error from the
    // check is treated the same as a missing file.
    if (!std::filesystem::exists(file_, error)) return;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        keepUnreadable("it cannot be opened");
        return;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        // What a crash left of it: every entry still whole is kept.
        const SalvagedEntries salvaged = salvageEntries(text, [this](const std::string& name, std::string_view value) {
            // Each salvaged value is parsed on its own, and false is returned for a value that
            // fromJson rejects. A name seen again replaces the earlier value because
            // insert_or_assign is used.
            auto read = fromJson(json::parse(value, nullptr, /*allow_exceptions=*/false));
            if (!read) return false;
            values_.insert_or_assign(name, std::move(*read));
            return true;
        });
        // Even when entries are recovered, the damaged file is still moved aside, so the next save
        // writes a fresh file.
        keepUnreadable("it is not complete JSON", salvaged);
        return;
    }
    if (!document.is_object()) {
        keepUnreadable("it holds no settings object");
        return;
    }
    for (auto it = document.begin(); it != document.end(); ++it) {
        // Entries of a kind that fromJson rejects are skipped without a word, and the file still
        // counts as readable.
        if (auto value = fromJson(it.value())) values_.emplace(it.key(), std::move(*value));
    }
}

void UserDefaults::keepUnreadable(std::string reason) {
    keepUnreadable(std::move(reason), SalvagedEntries{});
}

void UserDefaults::keepUnreadable(std::string reason, const SalvagedEntries& salvaged) {
    // keptAs starts empty and is filled only once the rename succeeds; salvage counts are copied
    // from salvaged, and they are zero when nothing was salvaged.
    UnreadableDefaults found{file_, {}, std::move(reason), salvaged.kept, salvaged.lost, salvaged.moreLost};
    // Named by the time it was found, so that an older one kept before is not replaced.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // The name has the form stem + ".unreadable-" + YYYYmmdd-HHMMSS, with "-1", "-2" and so on
    // added before the extension when that name is taken.
    const std::string base = file_.stem().string() + ".unreadable-" + stamp;
    std::error_code error;
    // Up to 100 names are tried. The first rename error stops the loop and leaves keptAs empty,
    // which makes synchronize refuse to write.
    for (int n = 0; n < 100 && found.keptAs.empty(); ++n) {
        const auto candidate =
            file_.parent_path() / (base + (n == 0 ? "" : "-" + std::to_string(n)) + file_.extension().string());
        // If the existence check itself fails, exists returns false and the rename is still
        // attempted.
        if (std::filesystem::exists(candidate, error)) continue;
        std::filesystem::rename(file_, candidate, error);
        if (error) break;
        found.keptAs = candidate;
    }
    // The log line is written whether or not the file could be moved.
    systemLog("Zeta: the preferences file " + file_.string() + " is unreadable (" + found.reason + "); " +
              std::to_string(found.kept) + " settings were read from it whole; " +
              (found.keptAs.empty() ? "it is left as it is and nothing is saved over it"
                                    : "it is kept as " + found.keptAs.string()));
    unreadable_ = std::move(found);
}

std::optional<DefaultsValue> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    // The value is copied into the optional while the lock is held, so the caller works on its own
    // copy after the lock is released.
    return it->second;
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(values_.size());
    for (const auto& [key, value] : values_)
        result.push_back(key);
    return result;
}

std::string UserDefaults::stringForKey(std::string_view key, std::string_view defaultValue) const {
    auto value = objectForKey(key);
    if (!value) return std::string(defaultValue);
    if (auto* text = std::get_if<std::string>(&*value)) return *text;
    if (auto* integer = std::get_if<long long>(&*value)) return std::to_string(*integer);
    // For example, the double 2.5 reads "2.5", true reads "1", and stored bytes fall back to
    // defaultValue.
    if (auto* real = std::get_if<double>(&*value)) return shortestDecimal(*real);
    if (auto* boolean = std::get_if<bool>(&*value)) return *boolean ? "1" : "0";
    return std::string(defaultValue);
}

double UserDefaults::doubleForKey(std::string_view key, double defaultValue) const {
    auto value = objectForKey(key);
    if (!value) return defaultValue;
    if (auto* real = std::get_if<double>(&*value)) return *real;
    // Integers beyond 2^53 may round in the conversion.
    if (auto* integer = std::get_if<long long>(&*value)) return static_cast<double>(*integer);
    if (auto* boolean = std::get_if<bool>(&*value)) return *boolean ? 1.0 : 0.0;
    // A string reads its leading number: "12abc" gives 12, and "abc" gives 0, not defaultValue.
    if (auto* text = std::get_if<std::string>(&*value)) return leadingDouble(*text);
    return defaultValue;
}

long long UserDefaults::integerForKey(std::string_view key, long long defaultValue) const {
    auto value = objectForKey(key);
    if (!value) return defaultValue;
    if (auto* integer = std::get_if<long long>(&*value)) return *integer;
    // For example, 3.9 gives 3, NaN gives 0, and values out of range clamp.
    if (auto* real = std::get_if<double>(&*value)) return truncateToInteger(*real);
    if (auto* boolean = std::get_if<bool>(&*value)) return *boolean ? 1 : 0;
    // A number too long for 64 bits clamps; "99999999999999999999" gives the long long maximum.
    if (auto* text = std::get_if<std::string>(&*value)) return leadingInteger(*text);
    return defaultValue;
}

bool UserDefaults::boolForKey(std::string_view key, bool defaultValue) const {
    auto value = objectForKey(key);
    if (!value) return defaultValue;
    if (auto* boolean = std::get_if<bool>(&*value)) return *boolean;
    double number;
    if (auto* integer = std::get_if<long long>(&*value)) {
        number = static_cast<double>(*integer);
    } else if (auto* real = std::get_if<double>(&*value)) {
        number = *real;
    } else {
        return defaultValue;
    }
    // Only exactly 0 or 1 counts as a bool, so 2, 0.5 and any string all return defaultValue.
    if (number == 1) return true;
    if (number == 0) return false;
    return defaultValue;
}

Color UserDefaults::colorForKey(std::string_view key, const Color& defaultValue) const {
    auto value = objectForKey(key);
    if (!value) return defaultValue;
    if (auto* data = std::get_if<DefaultsData>(&*value)) {
        // Bytes that do not unarchive as a colour fall back to defaultValue, the same as a value
        // of another kind.
        if (auto color = unarchiveColor(data->bytes)) return *color;
    }
    return defaultValue;
}

void UserDefaults::setObject(DefaultsValue value, std::string_view key) {
    std::lock_guard lock(mutex_);
    // A value of any kind replaces whatever was stored under the key before.
    values_.insert_or_assign(std::string(key), std::move(value));
}

void UserDefaults::setBool(bool value, std::string_view key) {
    setObject(value, key);
}
void UserDefaults::setInteger(long long value, std::string_view key) {
    setObject(value, key);
}
void UserDefaults::setDouble(double value, std::string_view key) {
    setObject(value, key);
}
void UserDefaults::setColor(const Color& value, std::string_view key) {
    // Colours are stored as archived bytes, which only colorForKey turns back into a colour.
    setObject(DefaultsData{archiveColor(value)}, key);
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
}

void UserDefaults::removeAll() {
    std::lock_guard lock(mutex_);
    values_.clear();
}

bool UserDefaults::synchronize() {
    // An unreadable file that could not be moved aside is still the user's.
    if (unreadable_ && unreadable_->keptAs.empty()) return false;
    // The values are copied into the document under mutex_ alone, and the file is then written
    // under fileMutex_, so setters do not wait on the disk.
    json document = json::object();
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : values_)
            document[key] = toJson(value);
    }
    std::lock_guard fileLock(fileMutex_);
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    // The temporary file sits in the same folder and is named by process id, so two processes
    // never write the same one; within one process, fileMutex_ keeps saves apart.
    const std::filesystem::path temporary = file_.string() + ".new." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        // Texts that are not UTF-8 are stored with replacement characters rather than lost.
        out << document.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
        out.flush();
        // Flushing before checking the stream catches a failed write before the rename, so a
        // partly written temporary file never replaces the old one.
        if (!out) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    // The rename replaces the existing file in one step, so a reader sees either the old file or
    // the new one, whole.
    std::filesystem::rename(temporary, file_, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace zeta::platform
