#pragma once

// The pictures are compiled in at the size the forms draw them and at twice
// that size ("img_Main@2x.png"), rendered from the same drawings. On a
// screen at more than one device pixel per point, every picture a window
// shows in a label is exchanged for the larger one, scaled to the screen's
// ratio, so that it stays sharp at 1.5 and 2. Installed once for the whole
// application (later calls do nothing); it acts on each window as it shows.
void UseSharpArtwork();

// The compiled-in picture name (":/images/img_Main.png") for a screen of
// that device pixel ratio: the larger drawing where there is one and the
// ratio asks for it, else the picture itself.
class QPixmap;
class QString;
QPixmap ArtworkFor(const QString &name, double devicePixelRatio);
