#pragma once

// What screen readers hear of two kinds of widget, where Qt's own answer
// misleads on Linux:
//
// - a combo box is named by its label (its accessible name, else its buddy
//   label), not by the entry it shows, which is its value;
// - a read-only line edit is text that can be read, selected and copied, not
//   a field to type in: it offers no editing to the screen reader and is not
//   "editable".
//
// Install once, before the first window is shown; later calls do nothing.
void InstallAccessibleNames();
