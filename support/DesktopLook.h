#pragma once

#include <initializer_list>

class QWidget;

// What the windows need on a desktop other than the Mac they were drawn for.

// One text face for the whole program: the default face becomes the face
// that stands in for Lucida Grande, one of Helvetica's widths, so that the
// forms' fixed boxes keep their text and no window mixes two faces. Call it
// before the first window is made.
void UseOneTextFace();

// Message boxes show the icon theme's warning and information icons. When
// the desktop names no theme that has them (a bare X server names only
// "hicolor"), an installed freedesktop theme that has them is taken; with
// none installed, Qt draws its own icons.
void UseInstalledIconTheme();

// Screen readers read a window's widgets in the order of its children, which
// a form lists as they were drawn. This puts them in the order they are seen:
// row by row from the top, left to right. Raising changes which of two
// overlapping widgets is drawn on top, so it suits forms whose overlaps keep
// that order: a backdrop at the top left corner under the rest, a colon under
// the value that follows it.
void PutInReadingOrder(QWidget *form);

// Folder and save dialogs are the desktop's own: on a desktop session where
// the user chose no Qt theme, Qt is told to ask the desktop's file chooser
// portal for them. That theme keeps the desktop's own theme for everything
// else (GTK's on GNOME) and falls back to its dialogs, or to Qt's, where no
// portal answers. Call before the application object is made.
void PreferDesktopFileDialogs();

// The face, the icons, the names screen readers hear and sharp pictures on
// screens at a higher scale, once at start-up.
void ApplyDesktopLook();

// The forms give buttons and read-only fields "click focus", the Mac default,
// where the user's Full Keyboard Access setting decides whether Tab reaches
// them. Where the system says nothing would (Platform::ControlsNeedTabFocus),
// these widgets take Tab focus.
void UseTabFocus(std::initializer_list<QWidget *> widgets);
