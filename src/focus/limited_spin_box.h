#pragma once
// A number box held to a control's limits: a number typed beyond them is kept while the user
// types and becomes the nearest limit, shown, when the box takes it (Enter or leaving it).
// A plain spin box refuses the key that crosses the limit, so that "120" typed into a box of
// 0 to 100 silently ends as 12.

#include <QDoubleSpinBox>
#include <optional>

namespace zeta::focus {

class LimitedSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit LimitedSpinBox(QWidget* parent = nullptr) : QDoubleSpinBox(parent) {}

    QValidator::State validate(QString& text, int& position) const override;
    void fixup(QString& text) const override;

private:
    // The typed text as a number (prefix, suffix and blanks left out); none when it is none.
    std::optional<double> typedNumber(const QString& text) const;
};

} // namespace zeta::focus
