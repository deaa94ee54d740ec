/*
 * Renders bytes as text, with control characters and invalid UTF-8 turned into hex escapes. Input
 * that needs no escape is decoded in one go; anything else goes through a loop that takes one
 * character at a time from the front. PrintSafely applies this line by line, and the Qt message
 * handler passes its formatted messages on to PrintSafely.
 */
#include "Printable.h"

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>

namespace {

// Length of the valid UTF-8 sequence starting at text[0], or 0.
qsizetype validSequence(QByteArrayView text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    // The lead byte fixes the length, so 0xE2 gives 3. Bytes 0x80 to 0xC1 and 0xF5 upwards cannot
    // begin a valid sequence. ASCII gives 0 as well, so the caller must deal with it first.
    const qsizetype length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || length > text.size())
        return 0;
    // The lead byte alone does not rule out wrong continuation bytes, surrogates or overlong forms
    // such as E0 80 80.
    return text.first(length).isValidUtf8() ? length : 0;
}

// A control character, C0 but the tab, DEL or C1 (U+0080 to U+009F), which
// a terminal could take as part of an escape sequence.
bool isControl(QByteArrayView character)
{
    const auto lead = static_cast<unsigned char>(character.front());
    if (character.size() == 1)
        return (lead < 0x20 && lead != '\t') || lead == 0x7F;
    return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

void appendEscaped(QString &shown, unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    const QChar escape[] = { QLatin1Char('\\'), QLatin1Char('x'), QLatin1Char(digits[byte >> 4]),
        QLatin1Char(digits[byte & 0xF]) };
    shown.append(escape, 4);
}

} // namespace

QString PrintableText(QByteArrayView bytes)
{
    // This test may be too strict but never too lax: a pound sign (C2 A3) fails it, yet the loop
    // below returns it unchanged.
    const bool plain = std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F || byte == 0xC2; // 0xC2 leads the C1 controls
    });
    if (plain && bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    QString shown;
    shown.reserve(bytes.size());
    QByteArrayView rest = bytes;
    while (!rest.isEmpty()) {
        const auto byte = static_cast<unsigned char>(rest.front());
        const qsizetype length = byte < 0x80 ? 1 : validSequence(rest);
        if (length == 0 || isControl(rest.first(length))) {
            // An invalid lead byte is escaped alone and the scan resumes at the next byte, so a
            // cut-off E2 82 becomes \xE2\x82. A C1 control such as C2 9B is escaped as both its
            // bytes.
            for (qsizetype i = 0; i < qMax<qsizetype>(length, 1); ++i)
                appendEscaped(shown, static_cast<unsigned char>(rest[i]));
            rest = rest.sliced(qMax<qsizetype>(length, 1));
        } else if (length == 1) {
            shown += QLatin1Char(rest.front());
            rest = rest.sliced(1);
        } else {
            shown += QString::fromUtf8(rest.first(length));
            rest = rest.sliced(length);
        }
    }
    return shown;
}

QString PrintableText(const QString &text)
{
    return PrintableText(text.toUtf8());
}

void PrintSafely(std::FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray shown;
    shown.reserve(bytes.size());
    // PrintableText would escape the line feeds, so each line is passed without its own. After a
    // last line with no feed, start lands beyond the size and the loop ends.
    for (qsizetype start = 0; start < bytes.size();) {
        const qsizetype feed = bytes.indexOf('\n', start);
        const qsizetype end = feed < 0 ? bytes.size() : feed;
        shown += PrintableText(QByteArrayView(bytes).sliced(start, end - start)).toUtf8();
        if (feed >= 0)
            shown += '\n';
        start = end + 1;
    }
    std::fwrite(shown.constData(), 1, size_t(shown.size()), out);
    std::fflush(out);
}

void PrintQtMessagesSafely()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        PrintSafely(stderr, qFormatLogMessage(type, context, message) + QLatin1Char('\n'));
        if (type == QtFatalMsg)
            std::abort();
    });
}
