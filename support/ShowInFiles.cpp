/*
 * Asks the desktop's file manager over D-Bus to show one file, without waiting for its answer.
 * ShowInFiles first looks for a test function in testShower, then for a session bus. With no bus,
 * or on an error (5000 ms without an answer is one), openHoldingFolder opens the parent folder
 * instead.
 */
#include "ShowInFiles.h"

#include "DefaultBrowser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

namespace {

std::function<void(const QString &)> &testShower()
{
    static std::function<void(const QString &)> shower;
    return shower;
}

void openHoldingFolder(const QString &path)
{
    OpenUrlWithSystem(QUrl::fromLocalFile(QFileInfo(path).absolutePath()).toString(QUrl::FullyEncoded));
}

} // namespace

void ShowInFiles(const QString &path)
{
    if (testShower()) {
        testShower()(path);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return openHoldingFolder(path);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) } << QString();
    // No file manager on the bus (nor one it can start) answers with an error.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // path is captured by value because the answer comes after ShowInFiles has returned, through
    // the event loop.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher *done) {
        if (done->isError())
            openHoldingFolder(path);
        // The watcher has no parent, so it is freed here on success and error alike.
        done->deleteLater();
    });
}

void SetShowInFilesForTests(std::function<void(const QString &path)> shower)
{
    testShower() = std::move(shower);
}
