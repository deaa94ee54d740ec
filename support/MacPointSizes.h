#pragma once

#include <QFont>

class QWidget;

// The forms were drawn on a Mac: a font point there is one pixel, and the
// system font is Lucida Grande. Elsewhere a point is drawn a third larger and
// the fallback family is wider, so text would no longer fit the fixed boxes
// the forms give it. These keep the forms' text as large as they expect.

// The font at that many Mac points.
QFont MacPointSized(QFont font, int points);

// The Mac system font at that many points.
QFont MacSystemFont(int points);

// Every widget below form (and form itself) that sets its own font size in
// points gets that size in pixels, and so do point sizes inside the rich text
// of its labels (call it once the texts are set); Lucida Grande, where it is missing, is
// drawn with a face of Helvetica's widths.
void UseMacPointSizes(QWidget *form);
