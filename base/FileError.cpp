/*
 * Turns a recorded failure into the sentence a user reads. The fail functions store either a path
 * with a code or a finished text, and the wording is worked out only when text() is called. Each
 * returns false, and a null error pointer just drops the details.
 */
#include "FileError.h"

#include "Printable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace FileIO {

namespace {

QString reason(int error)
{
    switch (error) {
    // The program's own codes are negative and errno values positive, so one switch can tell them
    // apart.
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

} // namespace

QString displayPath(const QByteArray &path)
{
    return PrintableText(path);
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
    // A finished text wins over a code; with neither set, the result is empty.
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
    // errno is copied into the argument before the FileError is built, so work done there cannot
    // change it.
    return fail(error, path, errno);
}

bool FileError::fail(FileError *error, const QString &text)
{
    if (error)
        *error = withText(text);
    return false;
}
