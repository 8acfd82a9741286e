#include "platform/gui/application_away.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <cstdint>

namespace zeta::platform {

namespace {

// The X11 focus event as it comes off the wire (the protocol fixes its layout).
struct XFocusEvent {
    std::uint8_t responseType;
    std::uint8_t detail;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint8_t mode;
};

constexpr std::uint8_t kFocusIn = 9;
constexpr std::uint8_t kFocusOut = 10;
constexpr std::uint8_t kNotifyGrab = 1;
constexpr std::uint8_t kNotifyDetailPointer = 5;

} // namespace

ApplicationAway& ApplicationAway::of() {
    auto* application = qGuiApp;
    constexpr char kName[] = "zetaApplicationAway";
    if (auto* made = application->findChild<ApplicationAway*>(kName, Qt::FindDirectChildrenOnly)) return *made;
    auto* made = new ApplicationAway(application);
    made->setObjectName(kName);
    return *made;
}

ApplicationAway::ApplicationAway(QObject* application) : QObject(application) {
    qGuiApp->installNativeEventFilter(this);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ApplicationAway::update);
    update();
}

ApplicationAway::~ApplicationAway() {
    if (qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
}

bool ApplicationAway::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const XFocusEvent*>(message);
    const std::uint8_t type = event->responseType & 0x7f;
    if (type != kFocusIn && type != kFocusOut) return false;
    // Focus events for the window under the pointer say nothing about where the keyboard went.
    if (event->detail == kNotifyDetailPointer) return false;
    if (type == kFocusOut && event->mode == kNotifyGrab) {
        // Only lent to the window manager: the state change that follows is no leave.
        grabbed_ = true;
        return false;
    }
    if (!grabbed_) return false;
    // Any other move of the focus ends the loan. Back to us, the application turns active;
    // on to another application while the grab lasted, it stays inactive and is now left.
    grabbed_ = false;
    if (type == kFocusOut) QMetaObject::invokeMethod(this, &ApplicationAway::update, Qt::QueuedConnection);
    return false;
}

void ApplicationAway::update() {
    const bool away = QGuiApplication::applicationState() != Qt::ApplicationActive && !grabbed_;
    if (away == away_) return;
    away_ = away;
    emit awayChanged(away);
}

} // namespace zeta::platform
