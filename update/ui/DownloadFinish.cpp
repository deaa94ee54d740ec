/*
 * Takes a finished download to its end. InstallUpdate() hands the archive and its signature to the
 * installer, then either shows the OK button or passes the error to showFailure(). OnOk() records
 * the update and runs the quit handler. The version, type and title come from the shared
 * PendingUpdate, which must still describe this download when OK is pressed.
 */
#include "DownloadApp.h"

#include "MessageBox.h"
#include "SelfUpdate.h"
#include "UpdateInstaller.h"
#include "UpdateKey.h"
#include "UpdateState.h"
#include "run/MessageSavingThread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

// The end of a download: the installation, its outcome and the OK button.

namespace {

// Returned by reference, so setQuitHandler() replaces the stored function itself; being a local
// static, it is built on first use.
std::function<void()> &quitHandler()
{
    // exit(), not quit(): the user has just been told to start the new
    // version, so the window does not ask whether to close.
    static std::function<void()> handler = [] { QCoreApplication::exit(0); };
    return handler;
}

// A text that fills all 32 bytes has no terminating zero, so the length is bounded by the array:
// "2.1" gives 3 characters, a full array 32.
QString field(const char (&text)[32])
{
    return QString::fromLatin1(text, qstrnlen(text, sizeof text));
}

} // namespace

void QDownloadApp::setQuitHandler(std::function<void()> handler)
{
    quitHandler() = std::move(handler);
}

void QDownloadApp::InstallUpdate()
{
    m_bundlePath = RunningBundlePath();
    m_installFolder = m_bundlePath.isEmpty() ? QString() : QFileInfo(m_bundlePath).path();
    UpdateInstaller installer(UpdateFolder(), m_bundlePath, QLatin1String(CurrentVersion));
    const UpdateInstaller::Result result
        = installer.install(m_targetPath, m_signature, UpdatePublicKey(), field(PendingUpdate.version));
    // A failure can come after the new bundle is in place, so the flag goes along to choose the
    // closing sentence.
    if (!result.ok) {
        showFailure(result.error.text(), result.newBundleInstalled);
        return;
    }
    const QList<QWidget *> progressWidgets { InfoLabel, DownLoadLabel, TimeElapsedLabel, TransferRateLabel,
        ExeDownLoadProgressBar, DownLoadProgressLabel };
    for (QWidget *widget : progressWidgets)
        widget->hide();
    OkButton->show();
    RestartLabel->show();
}

void QDownloadApp::showFailure(const QString &reason, bool newBundleInstalled)
{
    const QList<QWidget *> progressWidgets { InfoLabel, DownLoadLabel, TimeElapsedLabel, TransferRateLabel,
        ExeDownLoadProgressBar, DownLoadProgressLabel };
    for (QWidget *widget : progressWidgets)
        widget->hide();
    const QString outcome = newBundleInstalled
        ? tr("The new version of Mailferry is in place; start it again to use it.")
        : tr("Your installed Mailferry has not been changed.");
    // The label text is markup, so the reason is escaped: a "<" in it would otherwise start a tag.
    RestartLabel->setText(QLatin1String("<p><b>") + tr("The update was not installed.")
        + QLatin1String("</b></p><p>") + reason.toHtmlEscaped() + QLatin1String("</p><p>") + outcome
        + QLatin1String("</p>"));
    RestartLabel->show();
}

void QDownloadApp::OnOk()
{
    // The program never ends in the middle of a conversion.
    if (QMessageSavingThread::conversionRunning()) {
        MessageBox::show(this, QMessageBox::Warning, tr("Mailferry"),
            tr("Application Running !!\nPlease halt the current process to Exit."));
        return;
    }
    // Recorded only past the conversion test, so a refused OK leaves the store untouched and can
    // be pressed again.
    RecordInstalledUpdate();
    quitHandler()();
}

void QDownloadApp::RecordInstalledUpdate()
{
    // The store holds only what the installation wrote.
    QFile::remove(UpdateSettingsFilePath());
    auto store = UpdateSettingsStore();
    store->clear();
    store->setValue(QLatin1String(VInfoTypeKey), field(PendingUpdate.type));
    store->setValue(QLatin1String(VNoKey), field(PendingUpdate.version));
    store->setValue(QLatin1String(VUpdateKey), field(PendingUpdate.title));
}
