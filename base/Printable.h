#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdio>

// The one rule for every name and text the programs print, whoever wrote it
// (a folder name from the store, a server's answer, a file's contents): a
// control byte (below 0x20 but the tab, 0x7F, and the C1 controls U+0080 to
// U+009F) and every byte that is not part of valid UTF-8 is written as \xNN,
// so that nothing reaches a terminal that it would act on (a title, a colour,
// a line wiped) and no two different names look the same. Printable text is
// left as it is; the backslash too, so the rule can be applied twice.
QString PrintableText(QByteArrayView bytes);
inline QString PrintableText(const QByteArray &bytes)
{
    return PrintableText(QByteArrayView(bytes));
}
// The same for text already decoded (its UTF-8 bytes).
QString PrintableText(const QString &text);

// Prints text on out (stdout or stderr) as UTF-8 by that rule, the line
// feeds that end its lines kept, and flushes it: the way both programs print
// every line.
void PrintSafely(std::FILE *out, const QString &text);

// Sends Qt's own warnings and messages (qWarning, qInfo, ...) to stderr by
// the same rule, as they may quote a name or a peer's text.
void PrintQtMessagesSafely();
