/*
 * Converts preferences between the user defaults store and the PreferencesValues record that the
 * sheet shows, and checks them. loadPreferences reads each key with its own default value.
 * storePreferences writes them back, parsing the port text to a number and replacing an empty
 * service name or type with its default. preferencesError and serverSettings look only at the port
 * text, and serverSettings gives the server's settings only when that check passes.
 */
#include "app/preferences_values.h"

#include "app/port_text.h"
#include "platform/constants.h"

#include <algorithm>

namespace zeta::app {

namespace {

// Empty name and type stand for their defaults.
std::string serviceNameOf(const PreferencesValues& values) {
    return values.serviceName.empty() ? APP_NAME() : values.serviceName;
}

std::string serviceTypeOf(const PreferencesValues& values) {
    return values.serviceType.empty() ? std::string("_indigo._tcp") : values.serviceType;
}

} // namespace

// A title's index is the stored log level, so the list's length sets the upper clamp in
// loadPreferences.
const std::vector<std::string>& logLevelTitles() {
    static const std::vector<std::string> titles{"Errors", "Info", "Debug", "Bus trace", "Trace"};
    return titles;
}

PreferencesValues loadPreferences(const platform::UserDefaults& defaults, const platform::Color& background) {
    PreferencesValues values;
    values.useMirrorLockup = defaults.boolForKey("useMirrorLockup", false);
    values.avoidAF = defaults.boolForKey("avoidAF", true);
    values.deleteDownloadedImages = defaults.boolForKey("deleteDownloadedImages", true);
    values.lockCameraGUI = defaults.boolForKey("lockCameraGUI", false);
    values.markerColor = defaults.colorForKey("markerColor", MARKER_COLOR());
    values.graphColor1 = defaults.colorForKey("graphColor1", GRAPH_COLOR_1());
    values.graphColor2 = defaults.colorForKey("graphColor2", GRAPH_COLOR_2());
    values.backgroundColor = defaults.colorForKey("backgroundColor", background);
    // The stored number becomes text for the field; a missing key gives "0", which the error
    // message describes as any free port.
    values.portText = std::to_string(defaults.integerForKey("indigoPortNumber", 0));
    values.serviceName = defaults.stringForKey("indigoServiceName", APP_NAME());
    values.serviceType = defaults.stringForKey("indigoServiceType", "_indigo._tcp");
    const long long level = defaults.integerForKey("indigoLogLevel", 0);
    // The clamp keeps the level within the listed titles: a stored 9 with five titles (last = 4)
    // becomes 4, and a negative value becomes 0, so setCurrentIndex always gets a listed item.
    const long long last = static_cast<long long>(logLevelTitles().size()) - 1;
    values.logLevel = static_cast<int>(std::clamp<long long>(level, 0, last));
    values.outputFormat = defaults.stringForKey("outputFormat", "FITS");
    values.aperture = defaults.doubleForKey("aperture", 0);
    values.focalLength = defaults.doubleForKey("focalLength", 0);
    values.useFahrenheit = defaults.boolForKey("useFahrenheit", false);
    values.showCrosshair = defaults.boolForKey("showCrosshair", false);
    values.hidePanels = defaults.boolForKey("hidePanels", true);
    values.enableBLOBTransfer = defaults.boolForKey("enableBLOBTransfer", false);
    return values;
}

void storePreferences(platform::UserDefaults& defaults, const PreferencesValues& values) {
    defaults.setBool(values.lockCameraGUI, "lockCameraGUI");
    defaults.setBool(values.useMirrorLockup, "useMirrorLockup");
    defaults.setBool(values.avoidAF, "avoidAF");
    defaults.setBool(values.deleteDownloadedImages, "deleteDownloadedImages");
    defaults.setColor(values.markerColor, "markerColor");
    defaults.setColor(values.graphColor1, "graphColor1");
    defaults.setColor(values.graphColor2, "graphColor2");
    defaults.setColor(values.backgroundColor, "backgroundColor");
    // Port text that does not parse is stored as 0, because localPort falls back to 0.
    defaults.setInteger(localPort(values.portText), "indigoPortNumber");
    defaults.setObject(serviceNameOf(values), "indigoServiceName");
    defaults.setObject(serviceTypeOf(values), "indigoServiceType");
    defaults.setInteger(values.logLevel, "indigoLogLevel");
    defaults.setObject(values.outputFormat, "outputFormat");
    defaults.setDouble(values.aperture, "aperture");
    defaults.setDouble(values.focalLength, "focalLength");
    defaults.setBool(values.useFahrenheit, "useFahrenheit");
    defaults.setBool(values.showCrosshair, "showCrosshair");
    defaults.setBool(values.hidePanels, "hidePanels");
    defaults.setBool(values.enableBLOBTransfer, "enableBLOBTransfer");
}

std::string preferencesError(const PreferencesValues& values) {
    // Empty port text passes the check; localPort then turns it into port 0.
    if (!values.portText.empty() && !parsePortText(values.portText))
        return "The port must be a whole number from 0 to 65535 (0: any free port).";
    return {};
}

std::optional<LocalServerSettings> serverSettings(const PreferencesValues& values) {
    // This is the same check as OK, so the live server-state hint is only given settings that OK
    // would accept.
    if (!preferencesError(values).empty()) return std::nullopt;
    return LocalServerSettings{localPort(values.portText), serviceNameOf(values), serviceTypeOf(values)};
}

int localPort(std::string_view text) {
    // Both empty text and unreadable text give 0.
    return parsePortText(text).value_or(0);
}

} // namespace zeta::app
