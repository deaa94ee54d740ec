#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QMenuBar;
class QWidget;

#include <atomic>
#include <thread>

// Helpers shared by the window tests.
namespace WindowTest {

// Makes the folders and writes an .emlx file holding message (byte count
// line, message, property list).
void writeEmlx(const QString &path, const QByteArray &message);
QByteArray sampleMessage(const QByteArray &subject);

// Every mbox record below an RGE package, concatenated in path order.
QByteArray archiveText(const QString &packagePath);

// Installs fakes for the URL opener and the program starter so that no test
// starts a browser; what would have been opened is collected here.
void installBrowserFakes();
QStringList openedUrls();
void clearOpenedUrls();

// Browse offers the mailboxes of the folder chosen at once; this leaves
// that window with Cancel, as a user who wants them all does.
void cancelMailboxChooser(QWidget *mainWindow);

// Triggers the entry of the menu bar's "Save As" submenu with this text;
// fails the test when there is none.
void chooseSaveAs(QMenuBar *menuBar, const QString &entry);

// Delivers a close request to the window as the window manager sends it (the
// title bar's close button): through the platform's event queue, where Qt
// drops it for a window that a modal window blocks. QWidget::close() is no
// such request.
void closeFromWindowManager(QWidget *window);

} // namespace WindowTest

// A message file that holds the conversion worker until the test lets it go:
// a regular file under a lease, whose open() waits until the lease is given
// up. Each reader is held once; the lease is then taken again for the next run.
class BlockingMessage
{
public:
    BlockingMessage(const QString &path, const QByteArray &message);
    ~BlockingMessage();

    // True once the worker waits to open the message.
    bool readerWaiting() const { return m_readersWaiting > m_served; }
    int served() const { return m_served; }
    void release() { m_released = true; }
    // Lets the worker go after a while, from another thread: for a test whose
    // main thread is itself about to wait for the worker.
    void releaseAfter(int milliseconds);

private:
    void serve();
    int takeLease() const;
    bool holdOneReader(int fd);

    QByteArray m_path;
    QByteArray m_message;
    std::atomic<int> m_readersWaiting { 0 };
    std::atomic<int> m_served { 0 };
    std::atomic<bool> m_released { false };
    std::atomic<bool> m_quit { false };
    std::thread m_writer;
    std::thread m_releaser;
    int m_leased = -1; // the first lease, taken before the test goes on
};

// A real message box or file dialog would wait for a user who never comes.
// This closes any that opens and remembers it, so the test fails instead of
// hanging.
class DialogGuard : public QObject
{
    Q_OBJECT

public:
    DialogGuard();
    QStringList closedDialogs() const { return m_closed; }

private:
    void closeStrayDialogs();

    QTimer m_timer;
    QStringList m_closed;
};
