#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The text of one stored message: the byte count line and the trailing
// property list dropped, "From " lines quoted, "Received-Spf:" headers removed
// and line-final CR LF turned into LF. The result views fileContents when
// nothing had to change and scratch otherwise, so the common message is never
// copied; it stays valid while both do.
QByteArrayView ReadMessageLines(const QByteArray &fileContents, QByteArray &scratch);

// The same, as a copy of its own.
QByteArray ReadMessageLines(const QByteArray &fileContents);

// Appends data to out with every CR LF at a line end turned into LF.
void AppendWithLineEnds(QByteArray &out, QByteArrayView data);
