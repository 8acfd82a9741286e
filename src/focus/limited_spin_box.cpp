#include "focus/limited_spin_box.h"

#include <algorithm>
#include <cmath>

namespace zeta::focus {

std::optional<double> LimitedSpinBox::typedNumber(const QString& text) const {
    QString bare = text;
    if (!prefix().isEmpty() && bare.startsWith(prefix())) bare.remove(0, prefix().size());
    if (!suffix().isEmpty() && bare.endsWith(suffix())) bare.chop(suffix().size());
    bare = bare.trimmed();
    // The locale's numbers, and the C locale's point and exponent as a user may type them.
    for (const QLocale& numbers : {locale(), QLocale::c()}) {
        bool ok = false;
        const double value = numbers.toDouble(bare, &ok);
        if (ok && std::isfinite(value)) return value;
    }
    return std::nullopt;
}

QValidator::State LimitedSpinBox::validate(QString& text, int& position) const {
    const QValidator::State state = QDoubleSpinBox::validate(text, position);
    if (state != QValidator::Invalid) return state;
    // A number, or the start of one ("2e", "-"), kept as typed: fixup() brings it within the
    // limits when the box takes it.
    return typedNumber(text) || typedNumber(text + '0') ? QValidator::Intermediate : state;
}

void LimitedSpinBox::fixup(QString& text) const {
    if (const auto typed = typedNumber(text)) {
        text = textFromValue(std::clamp(*typed, minimum(), maximum()));
        return;
    }
    QDoubleSpinBox::fixup(text);
}

} // namespace zeta::focus
