#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

// Paths are byte strings exactly as the file system knows them, so a name
// that is not valid UTF-8 still names the very file that was found.
namespace FileIO {

// Errors of our own, beside the errno values: an entry that is not a regular
// file is never opened as one.
// A link that leads outside the mail folder is never read as a stored file.
enum NotAFile : int { IsNamedPipe = -1, IsDevice = -2, IsSocket = -3, LinkLeavesStore = -4 };

// A path for the user to read, by the rule of PrintableText (Printable.h):
// UTF-8 as such, every byte that is not part of valid UTF-8 and every
// control character (a line feed, an escape) written as \xNN.
QString displayPath(const QByteArray &path);

} // namespace FileIO

// What went wrong: the path and the errno value (or one of the codes of
// FileIO::NotAFile), or, where no errno value says it, a text of its own.
// Functions that can fail return false and, given a FileError, fill it in;
// text() is the one place where it becomes the sentence a user reads.
class FileError
{
public:
    FileError() = default;
    FileError(QByteArray path, int code)
        : m_path(std::move(path))
        , m_code(code)
    { }
    static FileError withText(const QString &text);

    bool isSet() const { return m_code != 0 || !m_text.isEmpty(); }
    int code() const { return m_code; }
    const QByteArray &path() const { return m_path; }
    // "path: reason" for an errno value or a code of FileIO::NotAFile, the
    // path shown as FileIO::displayPath() shows it; else the text of its own.
    QString text() const;

    // Records the failure in *error when there is one and returns false, so
    // that a failing function can end with "return FileError::fail(...)".
    static bool fail(FileError *error, const QByteArray &path, int code);
    static bool failErrno(FileError *error, const QByteArray &path); // the errno left
    static bool fail(FileError *error, const QString &text);

private:
    QByteArray m_path;
    int m_code = 0;
    QString m_text;
};
