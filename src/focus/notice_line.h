#pragma once
// A line of words that a focuser or wheel window shows only while it has something to say:
// wrapped, hidden while empty, found by its accessible name.

#include <string>

class QLabel;
class QString;
class QWidget;

namespace zeta::focus {

QLabel* makeNoticeLine(QWidget* parent, const char* objectName, const QString& accessibleName);
// Shows the text, or hides the line for "".
void showNoticeLine(QLabel& line, const std::string& text);

} // namespace zeta::focus
