/*
 * Makes the engine's file functions and the path list reader fail on purpose, and checks which
 * path and code each failure reports in FileError. One table of calls runs over a temporary folder
 * that holds a named pipe and a small file; each call must return false and fill in the error,
 * then return false again without an error object. A second test reads a finished path list back
 * whole, then asks for more than the file holds.
 */
#include "FileIO.h"
#include "applemail/PathList.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

// Every failure of the engine's file layer names the path it concerns, so
// that the user reads which file failed and why.
class TestFileIO : public QObject
{
    Q_OBJECT

private slots:
    void failuresNameTheirPath();
    void shortListFileIsAnError();
};

void TestFileIO::failuresNameTheirPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray fifo = root + "/pipe";
    const QByteArray file = root + "/file";
    const QByteArray missing = root + "/missing/x";
    // Nothing ever opens the other end of this pipe. A plain blocking open for reading would
    // therefore wait forever, so the read functions must notice the pipe before opening it.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QVERIFY(FileIO::writeFreshFile(file, "text", nullptr));
    // Reading from a descriptor opened for writing fails with EBADF whatever the user's rights, so
    // this failure also occurs when the test runs as root.
    const int writeOnly = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(writeOnly >= 0);

    QByteArray buffer;
    QByteArray created;
    FileIO::AppendFile append;
    const QByteArrayView piece("record\n");
    const auto ignore = [](QByteArrayView) {};
    // path is the path the error has to name; code is an errno value or the engine's own
    // IsNamedPipe.
    struct Case
    {
        const char *name;
        std::function<bool(FileError *)> call;
        QByteArray path;
        int code;
    };
    // The expected path is the one the caller passed: for "/file/sub/folder" the error names that
    // whole path, not the file in its way.
    const Case cases[] = {
        { "read a missing file", [&](FileError *e) { return FileIO::readWholeFile(missing, buffer, e); },
            missing, ENOENT },
        { "read a folder", [&](FileError *e) { return FileIO::readWholeFile(root, buffer, e); }, root,
            EISDIR },
        { "read a named pipe", [&](FileError *e) { return FileIO::readWholeFile(fifo, buffer, e); }, fifo,
            FileIO::IsNamedPipe },
        { "read a named pipe in chunks",
            [&](FileError *e) { return FileIO::readInChunks(fifo, buffer, ignore, e); }, fifo,
            FileIO::IsNamedPipe },
        { "read a file open for writing only",
            [&](FileError *e) { return FileIO::readOpenFile(file, writeOnly, 4, buffer, e); }, file, EBADF },
        { "make a folder below a file",
            [&](FileError *e) { return FileIO::makePath(file + "/sub/folder", e); }, file + "/sub/folder",
            ENOTDIR },
        { "make a file a folder", [&](FileError *e) { return FileIO::makePath(file, e); }, file, ENOTDIR },
        { "append in a missing folder",
            [&](FileError *e) { return FileIO::appendToFile(missing, &piece, 1, e); }, missing, ENOENT },
        { "open for appending in a missing folder", [&](FileError *e) { return append.open(missing, e); },
            missing, ENOENT },
        { "create a unique file in a missing folder",
            [&](FileError *e) { return FileIO::createUniqueFile(missing, &created, e) >= 0; }, missing,
            ENOENT },
    };
    for (const Case &test : cases) {
        FileError error;
        QVERIFY2(!test.call(&error), test.name);
        QVERIFY2(error.path() == test.path, qPrintable(QLatin1String(test.name) + ": " + error.text()));
        QVERIFY2(error.code() == test.code, qPrintable(QLatin1String(test.name) + ": " + error.text()));
        QVERIFY2(!test.call(nullptr), test.name); // no error wanted: it still fails, quietly
    }
    ::close(writeOnly);

    // The table compares path and code; here the whole sentence the user reads is checked, with
    // the path in front of the reason.
    FileError pipe;
    FileIO::readWholeFile(fifo, buffer, &pipe);
    QCOMPARE(pipe.text(), dir.path() + "/pipe: a named pipe, not a regular file; it was not opened");
}

void TestFileIO::shortListFileIsAnError()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray prefix = QFile::encodeName(dir.path()) + "/List";
    PathListFile list;
    QVERIFY(list.create(prefix));
    list.append("/m/1.emlx");
    list.append("/m/2.emlx");
    QVERIFY(list.finish());

    FileError error;
    QCOMPARE(PathListReader::readAll(list, 0, list.size(), &error),
        QList<QByteArray>({ "/m/1.emlx", "/m/2.emlx" }));
    QVERIFY(!error.isSet());

    // Less in the file than was written to it: the list is cut short, and the
    // error names the list as messages name it, by its prefix.
    PathListReader reader(list, 0, list.size() + 10);
    QByteArray path;
    // The loop also ends when reading fails, so error() has to be asked afterwards to tell a
    // broken list from a finished one.
    while (reader.next(path)) { }
    QCOMPARE(reader.error().path(), prefix);
    QCOMPARE(reader.error().code(), EIO);
}

QTEST_GUILESS_MAIN(TestFileIO)
#include "tst_fileio.moc"
