#include "WindowTestSupport.h"

#include "../fakes/BlockedOpen.h"

#include "Platform.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QWindow>

// Qt's entry for the platform plugins' window events (its qpa header is not
// installed): the plugins deliver a window manager's close request through
// it, exported from Qt Gui.
class QWindowSystemInterface
{
public:
    class SynchronousDelivery;
    template <typename Delivery> static bool handleCloseEvent(QWindow *window);
};

namespace WindowTest {

void closeFromWindowManager(QWidget *window)
{
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle());
}

namespace {

QStringList &opened()
{
    static QStringList urls;
    return urls;
}

} // namespace

void writeEmlx(const QString &path, const QByteArray &message)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(QByteArray::number(message.size()) + '\n' + message
        + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
}

QByteArray sampleMessage(const QByteArray &subject)
{
    return "From: anna@example.org\nTo: ben@example.org\nSubject: " + subject + "\n\nBody of " + subject
        + "\n";
}

QByteArray archiveText(const QString &packagePath)
{
    QStringList mailboxes;
    QDirIterator it(packagePath, { QStringLiteral("*.mbox") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        mailboxes.append(it.next());
    mailboxes.sort();
    QByteArray text;
    for (const QString &path : std::as_const(mailboxes)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

void installBrowserFakes()
{
    Platform::setUrlOpenerForTesting([](const QUrl &url) {
        opened().append(url.toString());
        return true;
    });
    Platform::setProgramStarterForTesting([](const QString &, const QStringList &arguments) {
        opened().append(arguments.value(arguments.size() - 1));
        return true;
    });
}

QStringList openedUrls()
{
    return opened();
}

void clearOpenedUrls()
{
    opened().clear();
}

void chooseSaveAs(QMenuBar *menuBar, const QString &entry)
{
    for (QAction *menu : menuBar->actions()) {
        for (QAction *item : menu->menu()->actions()) {
            if (!item->menu() || item->text() != QLatin1String("&Save As"))
                continue;
            for (QAction *format : item->menu()->actions()) {
                if (format->text() == entry) {
                    format->trigger();
                    return;
                }
            }
        }
    }
    QFAIL(qPrintable(QStringLiteral("no Save As entry ") + entry));
}

void cancelMailboxChooser(QWidget *mainWindow)
{
    auto *chooser = mainWindow->findChild<QDialog *>(QStringLiteral("MailboxChooser"));
    if (chooser && chooser->isVisible())
        chooser->reject();
}

} // namespace WindowTest

BlockingMessage::BlockingMessage(const QString &path, const QByteArray &message)
    : m_path(QFile::encodeName(path))
    , m_message(message)
{
    WindowTest::writeEmlx(path, message);
    // A lease break is announced with SIGIO, whose default ends the process.
    std::signal(SIGIO, SIG_IGN);
    // The first lease is in place before the constructor returns, so that no
    // reader (the read-ahead included) can open the message before it is held.
    m_leased = takeLease();
    m_writer = std::thread([this] { serve(); });
}

BlockingMessage::~BlockingMessage()
{
    m_released = true;
    m_quit = true;
    if (m_releaser.joinable())
        m_releaser.join();
    m_writer.join();
}

void BlockingMessage::releaseAfter(int milliseconds)
{
    m_releaser = std::thread([this, milliseconds] {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        m_released = true;
    });
}

void BlockingMessage::serve()
{
    while (!m_quit) {
        int fd = std::exchange(m_leased, -1);
        if (fd < 0)
            fd = takeLease();
        if (fd < 0 || !holdOneReader(fd))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The message is a regular file under a write lease: a reader's open() waits
// until the lease is given up, and the lease shows the wait as a pending break.
int BlockingMessage::takeLease() const
{
    const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        ::close(fd); // a reader still has the file open
        return -1;
    }
    return fd;
}

bool BlockingMessage::holdOneReader(int fd)
{
    while (::fcntl(fd, F_GETLEASE) == F_WRLCK && !m_quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (m_quit) {
        ::close(fd);
        return true;
    }
    // The read-ahead's look breaks the lease too; the reader then follows.
    while (!ThreadBlockedInOpen() && !m_quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++m_readersWaiting;
    while (!m_released && !m_quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    ++m_served;
    return true;
}

DialogGuard::DialogGuard()
{
    connect(&m_timer, &QTimer::timeout, this, &DialogGuard::closeStrayDialogs);
    m_timer.start(100);
}

void DialogGuard::closeStrayDialogs()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isVisible())
            continue;
        if (auto *box = qobject_cast<QMessageBox *>(window)) {
            m_closed.append(box->text());
            box->done(QMessageBox::Cancel);
        } else if (auto *dialog = qobject_cast<QFileDialog *>(window)) {
            m_closed.append(dialog->windowTitle());
            dialog->reject();
        }
    }
}
