#include "app/server_state_label.h"

#include <QFontMetrics>

namespace zeta::app {

ServerStateLabel::ServerStateLabel(ServerStateController& controller, Place place, QWidget* parent)
    : QLabel(parent), controller_(controller), place_(place) {
    setObjectName(place == Place::Sheet ? "serverStateSheet" : "serverStateWindow");
    setAccessibleName(tr("Server state"));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (place == Place::Sheet) {
        setWordWrap(true);
        // Three lines whatever it says: a failure's sentence moves nothing below it.
        setMinimumHeight(3 * fontMetrics().lineSpacing());
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    } else {
        setContentsMargins(8, 0, 8, 0);
    }
    bind(this);
}

ServerStateLabel::~ServerStateLabel() {
    bind(nullptr);
}

void ServerStateLabel::bind(ServerStateView* view) {
    if (place_ == Place::Sheet)
        controller_.setSheetView(view);
    else
        controller_.setWindowView(view);
}

void ServerStateLabel::showServerState(const std::string& brief, const std::string& sentence, bool failed) {
    const QSize before = sizeHint();
    setText(QString::fromStdString(place_ == Place::Sheet ? sentence : brief));
    setToolTip(QString::fromStdString(sentence));
    setStyleSheet(failed ? "color: #c00000;" : "");
    // The menu bar lays its corner out when the corner shows, not when its words change: it
    // kept the width of the first and cut the next ("Server: po").
    if (place_ == Place::Window && sizeHint() != before && isVisible()) {
        hide();
        show();
    }
}

} // namespace zeta::app
