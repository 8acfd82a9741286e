/*
 * Makes notice lines as wrapped labels that start hidden, and fills them, showing a line only
 * while its text is not empty.
 */
#include "focus/notice_line.h"

#include <QLabel>

namespace zeta::focus {

QLabel* makeNoticeLine(QWidget* parent, const char* objectName, const QString& accessibleName) {
    auto* line = new QLabel(parent);
    line->setObjectName(objectName);
    line->setAccessibleName(accessibleName);
    line->setWordWrap(true);
    line->setVisible(false);
    return line;
}

void showNoticeLine(QLabel& line, const std::string& text) {
    line.setText(QString::fromStdString(text));
    line.setVisible(!text.empty());
}

} // namespace zeta::focus
