#include "app/app_style.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <memory>

namespace zeta::app {

namespace {

// A copy of the option as the kind its type names, or nothing for a kind not listed.
template <class Kind, class... More>
std::unique_ptr<QStyleOption> copyOf(const QStyleOption& option) {
    if (option.type == Kind::Type) return std::make_unique<Kind>(*static_cast<const Kind*>(&option));
    if constexpr (sizeof...(More) > 0)
        return copyOf<More...>(option);
    else
        return nullptr;
}

// The options a style reads the focus from, of whole controls and of their parts.
std::unique_ptr<QStyleOption> copyOfComplex(const QStyleOption& option) {
    return copyOf<QStyleOptionComboBox, QStyleOptionSlider, QStyleOptionSpinBox, QStyleOptionToolButton>(option);
}

std::unique_ptr<QStyleOption> copyOfAny(const QStyleOption& option) {
    if (auto complex = copyOfComplex(option)) return complex;
    return copyOf<QStyleOptionFocusRect, QStyleOptionButton, QStyleOptionViewItem, QStyleOptionFrame, QStyleOptionTab,
                  QStyleOptionHeader, QStyleOption>(option);
}

class AppStyle final : public QProxyStyle {
public:
    AppStyle(QStyle* base, int delay) : QProxyStyle(base), delay_(delay) {}
    void setDelay(int delay) { delay_ = delay; }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay) return delay_;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto marked = withMark(option, copyOfAny);
        QProxyStyle::drawPrimitive(element, marked ? marked.get() : option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto marked = withMark(option, copyOfAny);
        QProxyStyle::drawControl(element, marked ? marked.get() : option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto marked = withMark(option, copyOfComplex);
        QProxyStyle::drawComplexControl(
            control, marked ? static_cast<const QStyleOptionComplex*>(marked.get()) : option, painter, widget);
    }

private:
    // For an option that has the focus, a copy that says the focus came by a key: the style
    // then draws its mark. Nothing for any other.
    static std::unique_ptr<QStyleOption> withMark(const QStyleOption* option,
                                                  std::unique_ptr<QStyleOption> (*copy)(const QStyleOption&)) {
        if (option == nullptr || !(option->state & State_HasFocus) || (option->state & State_KeyboardFocusChange))
            return nullptr;
        auto marked = copy(*option);
        if (marked) marked->state |= State_KeyboardFocusChange;
        return marked;
    }

    int delay_;
};

} // namespace

void installAppStyle() {
    if (dynamic_cast<AppStyle*>(QApplication::style()) != nullptr) return;
    // A fresh base of the same kind: the application owns (and deletes) the style it has now.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    const int delay = QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
    QApplication::setStyle(new AppStyle(base, delay));
}

void applyToolTipDelay(int milliseconds) {
    installAppStyle();
    static_cast<AppStyle*>(QApplication::style())->setDelay(milliseconds);
}

int toolTipDelay() {
    return QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
}

} // namespace zeta::app
