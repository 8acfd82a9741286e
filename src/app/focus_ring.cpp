/*
 * Follows the application's focus changes; when the focus lands on a scroll-area view outside a
 * popup, it puts a child Ring over the view that paints a border in the highlight colour. The view
 * and the ring are held by QPointer, so either going away leaves a null pointer behind. An event
 * filter on the view refits the ring when the view is resized or gets a child.
 */
#include "app/focus_ring.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace zeta::app {

namespace {

constexpr int kWidth = 2;

// Drawn in the colour of a text field's focus mark; the inside stays the view's own.
class Ring final : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setObjectName("focusRing");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QPen pen(palette().color(QPalette::Highlight), kWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        // Inset by half the pen width, because a stroke is centred on its path: the 2-pixel line
        // then covers the outer 2 pixels, 1 px in from each edge.
        painter.drawRect(QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
    }
};

} // namespace

FocusRing::FocusRing(QObject* parent) : QObject(parent) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
}

FocusRing::~FocusRing() {
    if (view_ != nullptr) view_->removeEventFilter(this);
    delete ring_;
}

QWidget* FocusRing::shown() const {
    return ring_ != nullptr && ring_->isVisible() ? ring_.data() : nullptr;
}

void FocusRing::focusChanged(QWidget* now) {
    auto* view = qobject_cast<QAbstractScrollArea*>(now);
    if (view != nullptr && view->window()->windowType() == Qt::Popup) view = nullptr;
    // The same view again, or no view after no view: the ring stays as it is.
    if (view == view_.data()) return;
    if (view_ != nullptr) view_->removeEventFilter(this);
    delete ring_;
    view_ = view;
    if (view == nullptr) return;
    view->installEventFilter(this);
    ring_ = new Ring(view);
    fit();
    ring_->show();
}

void FocusRing::fit() {
    if (view_ == nullptr || ring_ == nullptr) return;
    ring_->setGeometry(view_->rect());
    // Above the view's own parts: the viewport and the scroll bars.
    ring_->raise();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    // A child added after the ring would stack above it, so fit raises the ring again.
    if (watched == view_.data() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) fit();
    return QObject::eventFilter(watched, event);
}

} // namespace zeta::app
