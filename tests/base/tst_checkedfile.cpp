#include "CheckedFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray readFile(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QByteArray &path, const QByteArray &data)
{
    QFile file(QFile::decodeName(path));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

void onAlarm(int) { }

// Interrupts the calling process with SIGALRM every 100 microseconds while it
// lives; installed without SA_RESTART, so that blocked writes return early.
class AlarmStorm
{
public:
    AlarmStorm()
    {
        struct sigaction action = {};
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &m_previous);
        const itimerval every = { { 0, 100 }, { 0, 100 } };
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~AlarmStorm()
    {
        const itimerval off = {};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &m_previous, nullptr);
    }
    AlarmStorm(const AlarmStorm &) = delete;
    AlarmStorm &operator=(const AlarmStorm &) = delete;

private:
    struct sigaction m_previous = {};
};

} // namespace

class TestCheckedFile : public QObject
{
    Q_OBJECT

private slots:
    void createFresh_data();
    void createFresh();
    void writeFreshFileReplacesWithoutFollowing();
    void writeFullyThroughInterruptedPipe();
    void writeFullyReportsFullDisk();
    void removeTreeKeepsWhatLinksPointTo();
    void removeTreeReportsMissingFolder();
};

// What is at the name beforehand: nothing, a file, or a link to a file or to
// a name that does not exist yet. Only nothing may give a new file; the
// others keep what they had, and a link never creates its target.
void TestCheckedFile::createFresh_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("expectedError");
    QTest::newRow("nothing") << "" << 0;
    QTest::newRow("a file") << "file" << EEXIST;
    QTest::newRow("a link to a file") << "link" << EEXIST;
    QTest::newRow("a dangling link") << "dangling" << EEXIST;
}

void TestCheckedFile::createFresh()
{
    QFETCH(QString, before);
    QFETCH(int, expectedError);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray path = root + "/fresh";
    const QByteArray target = root + "/target";
    if (before == QLatin1String("file"))
        writeFile(path, "kept");
    if (before == QLatin1String("link")) {
        writeFile(target, "kept");
        QCOMPARE(::symlink(target.constData(), path.constData()), 0);
    }
    if (before == QLatin1String("dangling"))
        QCOMPARE(::symlink(target.constData(), path.constData()), 0);

    const mode_t mask = ::umask(0);
    FileError error;
    const int fd = FileIO::createFresh(path, O_RDWR, 0640, &error);
    ::umask(mask);
    if (expectedError == 0) {
        QVERIFY(fd >= 0);
        struct stat st;
        QCOMPARE(::fstat(fd, &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
        QCOMPARE(st.st_size, off_t(0));
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
        return;
    }
    QCOMPARE(fd, -1);
    QCOMPARE(error.code(), expectedError);
    QCOMPARE(error.path(), path);
    QCOMPARE(error.text(), dir.path() + QStringLiteral("/fresh: File exists"));
    if (before == QLatin1String("dangling"))
        QVERIFY(!FileIO::exists(target));
    else
        QCOMPARE(readFile(path), QByteArray("kept"));
}

// The marker and platform files are written this way: whatever sits at the
// name goes, a link as a link, and its target is never written through.
void TestCheckedFile::writeFreshFileReplacesWithoutFollowing()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray path = root + "/marker";
    const QByteArray target = root + "/elsewhere";
    writeFile(target, "theirs");
    QCOMPARE(::symlink(target.constData(), path.constData()), 0);

    QVERIFY(FileIO::writeFreshFile(path, "Agree\r\n", nullptr));
    struct stat st;
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(readFile(path), QByteArray("Agree\r\n"));
    QCOMPARE(readFile(target), QByteArray("theirs"));

    // A folder that holds something is not removed to make room.
    const QByteArray folder = root + "/folder";
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    writeFile(folder + "/inside", "x");
    FileError error;
    QVERIFY(!FileIO::writeFreshFile(folder, "data", &error));
    QCOMPARE(error.path(), folder);
    QVERIFY(error.code() == ENOTEMPTY || error.code() == EEXIST);
    QVERIFY(FileIO::isDirectory(folder));
}

// A pipe takes 64 KiB at a time and a signal cuts a blocked write short: the
// routine must go on from where the kernel stopped, every time.
void TestCheckedFile::writeFullyThroughInterruptedPipe()
{
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    QByteArray data(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 4093) & 0xff);

    QByteArray received;
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr); // the writer takes the signals
        char buffer[3001];
        for (;;) {
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
    });
    bool written;
    int error = 0;
    {
        AlarmStorm storm;
        written = FileIO::writeFully(ends[1], data);
        error = errno;
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    QVERIFY2(written, std::strerror(error));
    QCOMPARE(received.size(), data.size());
    QVERIFY(received == data);
}

void TestCheckedFile::writeFullyReportsFullDisk()
{
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        QSKIP("no /dev/full on this system");
    errno = 0;
    QVERIFY(!FileIO::writeFully(fd, QByteArrayView("a message")));
    QCOMPARE(errno, ENOSPC);
    ::close(fd);
}

// Links inside the tree go, what they point to outside stays: a folder, a
// file, and a link that leads back out from a nested folder.
void TestCheckedFile::removeTreeKeepsWhatLinksPointTo()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray outside = root + "/outside";
    const QByteArray tree = root + "/tree";
    QCOMPARE(::mkdir(outside.constData(), 0700), 0);
    writeFile(outside + "/keep.txt", "keep");
    QCOMPARE(::mkdir(tree.constData(), 0700), 0);
    QCOMPARE(::mkdir((tree + "/a").constData(), 0700), 0);
    QCOMPARE(::mkdir((tree + "/a/b").constData(), 0700), 0);
    writeFile(tree + "/a/file", "x");
    QCOMPARE(::symlink(outside.constData(), (tree + "/to-folder").constData()), 0);
    QCOMPARE(::symlink((outside + "/keep.txt").constData(), (tree + "/a/to-file").constData()), 0);
    QCOMPARE(::symlink("../../../outside", (tree + "/a/b/up").constData()), 0);
    QCOMPARE(::mkfifo((tree + "/a/pipe").constData(), 0600), 0);

    FileError error;
    QVERIFY2(FileIO::removeTree(tree, &error), qPrintable(error.text()));
    QVERIFY(!FileIO::exists(tree));
    QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("keep"));
    QVERIFY(FileIO::isDirectory(outside));
}

void TestCheckedFile::removeTreeReportsMissingFolder()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    FileError error;
    QVERIFY(!FileIO::removeTree(root + "/none", &error));
    QCOMPARE(error.code(), ENOENT);
    QCOMPARE(error.text(), dir.path() + QStringLiteral("/none: No such file or directory"));

    // A link to a folder is not a tree to remove: nothing behind it goes.
    QCOMPARE(::mkdir((root + "/real").constData(), 0700), 0);
    writeFile(root + "/real/keep", "keep");
    QCOMPARE(::symlink((root + "/real").constData(), (root + "/link").constData()), 0);
    QVERIFY(!FileIO::removeTree(root + "/link", &error));
    QCOMPARE(readFile(root + "/real/keep"), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(TestCheckedFile)
#include "tst_checkedfile.moc"
