/*
 * Tests where the IMAP password is taken from (a file, the environment or the terminal) and that
 * it does not linger or show afterwards. Each test starts from init(), which gives it an empty
 * folder and an environment without the password variable. The program has two roles: main()
 * normally runs the tests, but environmentKeepsNothing() starts the same executable again with a
 * marker variable set, and that child only takes the password, searches for traces of it and
 * answers through its exit status. The terminal test plays the user from a second thread on a
 * pseudo-terminal.
 */
#include "ImapPassword.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// What passwordFile() puts at the path before reading it; Missing leaves the path empty.
enum class Kind { File, Folder, Fifo, LinkToGoodFile, Missing };

// The test program started again with the password in the environment it
// starts with, which is what /proc/PID/environ shows: set there, so that a
// variable set in this process (which that file never shows) proves nothing.
const char ChildVariable[] = "TST_IMAPPASSWORD_CHILD";
const QByteArray ChildSecret = "s3cret-in-the-environment";

// In the child: reads the password, then looks everywhere it could still be.
// Its exit status names the first place that still shows it.
int childTakesPassword()
{
    QString error;
    // The empty first argument means that no file was named, so the environment is next in line.
    const std::optional<QByteArray> password = ImapPassword({}, QStringLiteral("a on h"), &error);
    // An optional without a value is unequal to the secret, so a refused read ends with 3 as well.
    if (password != ChildSecret)
        return 3;
    QFile environment(QStringLiteral("/proc/self/environ"));
    if (!environment.open(QIODevice::ReadOnly))
        return 4;
    const QByteArray block = environment.readAll();
    // The marker has to be there still: it shows that the block was really read, as an empty block
    // would also lack the secret.
    if (block.contains(ChildSecret) || !block.contains(ChildVariable))
        return 5;
    if (std::getenv(PasswordVariable))
        return 6;
    QProcess child; // a program started now inherits nothing of it
    child.start(QStringLiteral("env"), {});
    // env prints the environment it inherited. If it cannot be started the result is 7 too, since
    // nothing was shown then.
    if (!child.waitForFinished() || child.readAllStandardOutput().contains(ChildSecret))
        return 7;
    return 0;
}

} // namespace
// Lets Kind travel through addColumn and QFETCH. The macro has to stand at global scope, after the
// unnamed namespace is closed.
Q_DECLARE_METATYPE(Kind)

class TestImapPassword : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void passwordFile_data();
    void passwordFile();
    void fileOfAnotherUser();
    void sourcesInOrder();
    void environmentKeepsNothing();
    void asksWithoutEcho();
    void noTerminal();

private:
    QByteArray write(const QByteArray &name, const QByteArray &content, mode_t mode);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestImapPassword::init()
{
    // Assigning a new folder destroys the previous one with its files. Qt Test calls init() before
    // each data row as well, so every row can use the name "password" again.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Keeps a value from the caller's environment or from an earlier test out of the next one.
    qunsetenv(PasswordVariable);
}

// Stops the program with qFatal on failure, because QVERIFY returns without a value and so cannot
// be used in a function that returns one.
QByteArray TestImapPassword::write(const QByteArray &name, const QByteArray &content, mode_t mode)
{
    const QByteArray path = QFile::encodeName(m_dir->path()) + '/' + name;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", path.constData());
    // The mode is set explicitly afterwards because the one a new file gets depends on the umask,
    // while rows such as 0640 and 0604 need exact bits.
    file.close();
    ::chmod(path.constData(), mode);
    return path;
}

void TestImapPassword::passwordFile_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("password"); // empty: refused
    QTest::addColumn<QString>("reason");

    QTest::newRow("private, line end")
        << Kind::File << QByteArray("s3cret pass\n") << 0600 << QByteArray("s3cret pass") << "";
    QTest::newRow("no line end") << Kind::File << QByteArray("s3cret") << 0400 << QByteArray("s3cret") << "";
    // Only line ends are taken off: " sp \r\n\n\n" becomes " sp ", with both spaces kept as part
    // of the password.
    QTest::newRow("CR LF, blank lines after")
        << Kind::File << QByteArray(" sp \r\n\n\n") << 0600 << QByteArray(" sp ") << "";
    QTest::newRow("group may read") << Kind::File << QByteArray("x\n") << 0640 << QByteArray() << "chmod 600";
    QTest::newRow("others may read") << Kind::File << QByteArray("x\n") << 0604 << QByteArray()
                                     << "chmod 600";
    QTest::newRow("group may write") << Kind::File << QByteArray("x\n") << 0620 << QByteArray()
                                     << "chmod 600";
    // The first line counts even when it is empty: "\nx\n" is refused as empty and x is not used
    // instead.
    QTest::newRow("empty line") << Kind::File << QByteArray("\nx\n") << 0600 << QByteArray() << "empty";
    QTest::newRow("empty file") << Kind::File << QByteArray() << 0600 << QByteArray() << "empty";
    QTest::newRow("two lines") << Kind::File << QByteArray("user\npass\n") << 0600 << QByteArray()
                               << "more than one line";
    QTest::newRow("too large") << Kind::File << QByteArray(5000, 'x') << 0600 << QByteArray() << "too large";
    QTest::newRow("folder") << Kind::Folder << QByteArray() << 0700 << QByteArray() << "not a regular file";
    QTest::newRow("fifo") << Kind::Fifo << QByteArray() << 0600 << QByteArray() << "not a regular file";
    // The link is followed, and it is the target that has to be private.
    QTest::newRow("link to a private file")
        << Kind::LinkToGoodFile << QByteArray("linked\n") << 0600 << QByteArray("linked") << "";
    QTest::newRow("missing") << Kind::Missing << QByteArray() << 0600 << QByteArray() << "No such file";
}

void TestImapPassword::passwordFile()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, password);
    QFETCH(QString, reason);

    // The same path that write() gives for "password", so the cases that create something else or
    // nothing at all are read from the same place.
    QByteArray path = QFile::encodeName(m_dir->path()) + "/password";
    switch (kind) {
    case Kind::File:
        path = write("password", content, mode_t(mode));
        break;
    case Kind::Folder:
        QVERIFY(::mkdir(path.constData(), mode_t(mode)) == 0);
        break;
    case Kind::Fifo:
        QVERIFY(::mkfifo(path.constData(), mode_t(mode)) == 0); // no writer: a blocking open would hang
        break;
    case Kind::LinkToGoodFile:
        // write() runs first and creates the target; the path it returns is what the link points
        // to.
        QVERIFY(::symlink(write("target", content, mode_t(mode)).constData(), path.constData()) == 0);
        break;
    case Kind::Missing:
        break;
    }
    QString error;
    const std::optional<QByteArray> read = ReadPasswordFile(path, &error);
    // An empty password column marks a row that must be refused, with no value returned and an
    // error that holds the row's reason.
    if (password.isEmpty()) {
        QVERIFY(!read);
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(error.contains(m_dir->path()), qPrintable(error)); // names the file
    } else {
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(*read, password);
    }
}

void TestImapPassword::fileOfAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QByteArray path = write("password", "x\n", 0600);
    // The mode stays 0600, so the permission bits give no cause for refusal and only the owner can
    // be the reason.
    QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
    QString error;
    QVERIFY(!ReadPasswordFile(path, &error));
    QVERIFY2(error.contains("not a file of your own"), qPrintable(error));
}

// The file named on the command line, then the environment, which no
// program started later inherits; the terminal only when neither is there.
void TestImapPassword::sourcesInOrder()
{
    const QByteArray file = write("password", "from file\n", 0600);
    qputenv(PasswordVariable, "from environment");
    QString error;
    // The file wins while the variable is set, and the variable is left alone: the next call still
    // finds it.
    QCOMPARE(ImapPassword(file, "a on h", &error), QByteArray("from file"));
    QCOMPARE(ImapPassword({}, "a on h", &error), QByteArray("from environment"));
    // Taking the password from the environment also removes the variable.
    QVERIFY(!qEnvironmentVariableIsSet(PasswordVariable));
    // A variable that is set but empty is an error of its own and does not lead on to the
    // terminal.
    qputenv(PasswordVariable, "");
    QVERIFY(!ImapPassword({}, "a on h", &error));
    QVERIFY2(error.contains("empty"), qPrintable(error));

    QByteArray password("secret");
    ClearPassword(password);
    QVERIFY(password.isEmpty());
}

// Once read, the password is nowhere in the process's environment: not in
// /proc/PID/environ, not for getenv, not for a program started later.
void TestImapPassword::environmentKeepsNothing()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(PasswordVariable), QString::fromLatin1(ChildSecret));
    environment.insert(QLatin1String(ChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Started without arguments; the marker variable alone makes main() take the child's path.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Any of the codes 3 to 7 points to the step in childTakesPassword() that failed.
    QCOMPARE(child.exitCode(), 0);
}

// The question goes to the terminal, the answer is read with echo off and
// the terminal is set back afterwards.
void TestImapPassword::asksWithoutEcho()
{
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QByteArray terminal(::ptsname(master));
    // Held open so that the terminal keeps its settings between opens.
    const int held = ::open(terminal.constData(), O_RDWR | O_NOCTTY);
    QVERIFY(held >= 0);

    std::atomic<bool> typed = false;
    // AskPassword blocks this thread until a line arrives, so the typing needs another. It checks
    // every 10 ms, up to 500 times or about 5 seconds, and types only once echo is off; earlier
    // input could be echoed and spoil the check below.
    std::thread user([&] {
        termios now {};
        for (int i = 0; i < 500 && !typed; ++i) {
            if (::tcgetattr(held, &now) == 0 && !(now.c_lflag & ECHO)) {
                // Eight bytes are the seven letters and the line end that completes the input,
                // without the closing zero.
                [[maybe_unused]] const ssize_t n = ::write(master, "hunter2\n", 8);
                typed = true;
            }
            ::usleep(10000);
        }
    });
    QString error;
    const std::optional<QByteArray> password = AskPassword("Password for anna on host: ", &error, terminal);
    // Joined before the first check that may return, because destroying a thread that is still
    // joinable ends the program.
    user.join();
    QVERIFY(typed);
    QVERIFY2(password, qPrintable(error));
    QCOMPARE(*password, QByteArray("hunter2"));

    QByteArray shown(4096, '\0');
    // The master side receives what a user would see. Polling first keeps read() from blocking
    // when nothing was shown, and a read error of -1 becomes an empty text.
    pollfd ready { master, POLLIN, 0 };
    QVERIFY(::poll(&ready, 1, 1000) == 1);
    shown.resize(qMax<ssize_t>(0, ::read(master, shown.data(), size_t(shown.size()))));
    QVERIFY2(shown.contains("Password for anna on host: "), shown.constData());
    QVERIFY2(!shown.contains("hunter2"), shown.constData());
    termios after {};
    QVERIFY(::tcgetattr(held, &after) == 0);
    QVERIFY(after.c_lflag & ECHO);
    ::close(held);
    ::close(master);
}

void TestImapPassword::noTerminal()
{
    QString error;
    // With no terminal to open there must be no password, and the error has to name both other
    // ways to give one.
    QVERIFY(!AskPassword("Password: ", &error, "/nonexistent/tty"));
    QVERIFY2(error.contains("no terminal") && error.contains("MAILFERRY_IMAP_PASSWORD")
            && error.contains("--password-file"),
        qPrintable(error));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Has to come before the tests: a child that ran them would reach environmentKeepsNothing()
    // and start further children.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return childTakesPassword();
    TestImapPassword test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_imappassword.moc"
