#pragma once

#include <QMargins>

class QDialog;
class QWidget;

// The forms have fixed sizes, drawn for a screen at one scale. On a screen
// whose free area is lower than a window (a laptop at twice the scale), the
// window would put its buttons below the screen's edge, where no one can
// reach them. FitToScreen keeps a window that fits exactly as its form draws
// it; a window that does not fit is made lower by the difference, and its
// buttons keep their place at its bottom:
//
// - with a text area given (a scrolling text box), that area loses the
//   difference and everything below it moves up;
// - without one, everything above the window's buttons goes into a scrolled
//   area that loses the difference (a menu bar on top stays where it is).
//
// The window stays fixed in size, at its new size. Call it once, after the
// form and everything that moves its widgets (a menu bar) are in place. Only
// height is fitted: every form is narrower than the narrowest screen it meets.
void FitToScreen(QWidget *window, QWidget *textArea = nullptr);

// Qt's own file dialog takes the size its contents ask for, which at twice
// the scale is larger than a laptop's screen (its type list and Cancel fall
// below the edge). This makes it no larger than the screen's free area, less
// a window manager's frame, and lets its lists give up the height: it stays
// resizable within the screen. A desktop's own dialog is not affected.
void FitFileDialog(QDialog *dialog);

// Room left around a window for a window manager's frame: a title bar and
// thin borders, in the window's own (scaled) pixels. A window fits when its
// size grown by these lies within the screen's available geometry.
QMargins WindowFrameAllowance();
