/*
 * Starts update checks for the main window and reports their outcome when the user asked for one.
 * Each check is a hidden child of the window, which is how a later request finds one still
 * running. A property on the check marks that its outcome is already connected to message boxes.
 */
#include "UpdateCommands.h"

#include "CheckUpdate.h"
#include "MessageBox.h"
#include "SelfUpdate.h"
#include "UpdateState.h"
#include "run/MessageSavingThread.h"

#include <QCoreApplication>

namespace {

const char AnswersMenuProperty[] = "mailferryAnswersMenu";

// A free function has no class context of its own, so its texts are looked up under
// QParseDatabase.
QString tr(const char *text)
{
    return QCoreApplication::translate("QParseDatabase", text);
}

void sayNoUpdates(QWidget *window)
{
    MessageBox::information(window, QStringLiteral("Mailferry"), tr("There are no updates available.\n"));
}

} // namespace

QCheckUpdate *StartSilentUpdateCheck(QWidget *window)
{
    if (!SelfUpdateEnabled())
        return nullptr;
    auto *check = new QCheckUpdate(window);
    check->setVisible(false);
    return check;
}

void CheckForUpdatesOnRequest(QWidget *window)
{
    if (QMessageSavingThread::conversionRunning())
        return;
    const QString updated = UpdatedBundleVersion();
    if (!updated.isEmpty()) {
        MessageBox::information(window, QStringLiteral("Mailferry"),
            tr("Mailferry was updated to %1. Restart Mailferry to use it.").arg(updated));
        return;
    }
    if (!SelfUpdateEnabled()) {
        MessageBox::information(window, QStringLiteral("Mailferry"),
            tr("Mailferry was installed by your system's package manager, which also brings its updates."));
        return;
    }
    // The start-up check may still be waiting for the server: its answer is
    // the one asked for, and a second check would find the update folder held.
    QCheckUpdate *check = nullptr;
    // Finished checks may still be children of the window, so isRunning() picks out the one that
    // can still answer.
    for (QCheckUpdate *child : window->findChildren<QCheckUpdate *>(Qt::FindDirectChildrenOnly)) {
        if (child->isRunning())
            check = child;
    }
    // SelfUpdateEnabled() was tested above, so the null return is not expected here.
    if (!check)
        check = StartSilentUpdateCheck(window);
    // A check that already answers the menu says its outcome once.
    if (check->property(AnswersMenuProperty).toBool())
        return;
    check->setProperty(AnswersMenuProperty, true);
    // With the window as context, the connection ends when the window is destroyed, and the lambda
    // cannot run with a dangling pointer.
    QObject::connect(check, &QCheckUpdate::checkFailed, window, [window](const QString &reason) {
        MessageBox::show(window, QMessageBox::Warning, QStringLiteral("Mailferry"),
            tr("Mailferry could not check for updates."), QMessageBox::Ok, QMessageBox::NoButton, reason);
    });
    QObject::connect(check, &QCheckUpdate::noUpdateFound, window, [window] { sayNoUpdates(window); });
}
