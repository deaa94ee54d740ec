#include "FileError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace FileIO {

namespace {

QString reason(int error)
{
    switch (error) {
    case IsNamedPipe:
        return QStringLiteral("a named pipe, not a regular file; it was not opened");
    case IsDevice:
        return QStringLiteral("a device, not a regular file; it was not opened");
    case IsSocket:
        return QStringLiteral("a socket, not a regular file; it was not opened");
    case LinkLeavesStore:
        return QStringLiteral("a link that leads outside the mail folder; it was not read");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Length of the valid UTF-8 sequence starting at text[0], or 0.
qsizetype validSequence(QByteArrayView text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    const qsizetype length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || length > text.size())
        return 0;
    return text.first(length).isValidUtf8() ? length : 0;
}

// A control character, C0, DEL or C1 (U+0080 to U+009F), which a terminal
// could take as part of an escape sequence.
bool isControl(QByteArrayView character)
{
    const auto lead = static_cast<unsigned char>(character.front());
    if (character.size() == 1)
        return lead < 0x20 || lead == 0x7F;
    return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

QString escaped(unsigned char byte)
{
    return QStringLiteral("\\x") + QStringLiteral("%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString displayPath(const QByteArray &path)
{
    const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || byte == 0xC2; // 0xC2 leads the C1 controls
    });
    if (plain && QByteArrayView(path).isValidUtf8())
        return QString::fromUtf8(path);
    QString shown;
    QByteArrayView rest = path;
    while (!rest.isEmpty()) {
        const auto byte = static_cast<unsigned char>(rest.front());
        const qsizetype length = byte < 0x80 ? 1 : validSequence(rest);
        if (length == 0 || isControl(rest.first(length))) {
            for (qsizetype i = 0; i < qMax<qsizetype>(length, 1); ++i)
                shown += escaped(static_cast<unsigned char>(rest[i]));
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

} // namespace FileIO

FileError FileError::withText(const QString &text)
{
    FileError error;
    error.m_text = text;
    return error;
}

QString FileError::text() const
{
    if (!m_text.isEmpty() || m_code == 0)
        return m_text;
    return QStringLiteral("%1: %2").arg(FileIO::displayPath(m_path), FileIO::reason(m_code));
}

bool FileError::fail(FileError *error, const QByteArray &path, int code)
{
    if (error)
        *error = FileError(path, code);
    return false;
}

bool FileError::failErrno(FileError *error, const QByteArray &path)
{
    return fail(error, path, errno);
}

bool FileError::fail(FileError *error, const QString &text)
{
    if (error)
        *error = withText(text);
    return false;
}
