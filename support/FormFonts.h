#pragma once

class QWidget;

// Our dialogs are laid out at fixed positions for Mac OS X, where a point is
// one pixel and Lucida Grande is the system face. Elsewhere a point is a third
// larger (96 dpi) and Lucida Grande is missing, so the text would outgrow
// labels sized for it. This applies the point sizes a form gives, in its
// widgets' fonts and in the font-size of its rich texts, as pixel sizes, and
// lets a face of similar width stand in for Lucida Grande, so that the form
// looks as it was drawn. Nothing changes on Mac OS X.
// Call it once the form's fonts and texts are set.
void AdoptMacFontMetrics(QWidget *form);
