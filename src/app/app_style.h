#pragma once
// What Zeta changes of the platform's style, for every widget of the application: the delay
// before a tooltip shows, and the mark of the keyboard focus, drawn wherever the focus is. The
// platform's style draws it only once a key has moved the focus within the window: the first
// control of a new window, or one the focus was put on, would show none.

namespace zeta::app {

// Puts Zeta's style in place over the platform's (once; later calls change nothing).
void installAppStyle();

// Applies to every widget of the application from now on.
void applyToolTipDelay(int milliseconds);

// The delay the application's style gives now, in milliseconds.
int toolTipDelay();

} // namespace zeta::app
