#include "ParseDatabase.h"

#include "CertificateRefusal.h"
#include "ImapAccountDialog.h"
#include "MessageBox.h"
#include "PasswordKeyring.h"
#include "ProgressInfo.h"
#include "RememberedFolders.h"
#include "RunDetails.h"
#include "RunSummary.h"
#include "UploadRun.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"

#include <QSslCertificate>

// An upload goes through the same run as the files do: the same walk, sheet
// and end-of-run texts, with a writer that sends the messages to the account.

ImapAccountDialog *QParseDatabase::accountDialog()
{
    if (!m_imapDialog)
        m_imapDialog = new ImapAccountDialog(this);
    return m_imapDialog;
}

// The password typed this session, else the one the keyring keeps, else
// the user is asked for it; the upload starts once it is at hand.
void QParseDatabase::convertToAccount()
{
    ImapAccountDialog *dialog = accountDialog();
    const ImapDestination account = dialog->destination();
    if (account.host.isEmpty())
        return askAccountPassword(tr("Enter the mail account to upload to."));
    if (!dialog->password().isEmpty())
        return startUpload(account, dialog->password());
    if (!dialog->remembersPassword())
        return askAccountPassword(tr("Enter the password of %1.").arg(account.accountText()));
    // The keyring answers later (it may ask to be unlocked first); no second
    // Convert meanwhile.
    StartButton->setEnabled(false);
    PasswordKeyring::instance().read(account.accountKey(), this,
        [this, account](const std::optional<QString> &password, const QString &error) {
            StartButton->setEnabled(true);
            // Another choice under Save As meanwhile: that one is for the next Convert.
            if (!imapChosen())
                return;
            if (password && !password->isEmpty())
                return startUpload(account, *password);
            askAccountPassword(error.isEmpty()
                    ? tr("The keyring keeps no password of %1. Enter it.").arg(account.accountText())
                    : tr("The remembered password could not be read: %1").arg(error));
        });
}

// The account dialog with the password field to fill; the upload starts
// when it is accepted, and nothing happens when it is cancelled.
void QParseDatabase::askAccountPassword(const QString &note)
{
    ImapAccountDialog *dialog = accountDialog();
    connect(
        dialog, &QDialog::finished, this,
        [this, dialog](int result) {
            showDestination();
            if (result == QDialog::Accepted)
                startUpload(dialog->destination(), dialog->password());
        },
        Qt::SingleShotConnection);
    dialog->askForPassword(note);
}

void QParseDatabase::startUpload(const ImapDestination &account, const QString &password)
{
    waitForWorker();
    m_upload = std::make_shared<UploadRun>(account);
    // The upload lays out the Maildir output's tree; the account stands
    // where the others name their output.
    ConversionFormat = OutputFormat::Maildir;
    ArchivePath = m_upload->placeText();
    ConversionOptions options = m_savingThread->options();
    options.makeWriter = m_upload->writerFactory(password);
    m_savingThread->setOptions(options);
    RememberMailFolder(MailFolderPath);
    openSheetAndStart();
    m_progressInfo->showStatus(m_upload->connectingText());
}

// The writer, and the password it holds, go once the run has ended; the
// next run of files must not upload either.
void QParseDatabase::forgetUploadPassword()
{
    if (!m_savingThread || m_savingThread->isRunning() || !m_savingThread->options().makeWriter)
        return;
    ConversionOptions options = m_savingThread->options();
    options.makeWriter = nullptr;
    m_savingThread->setOptions(options);
}

void QParseDatabase::reportFinishedUpload()
{
    const ConversionReport report = m_savingThread->LastReport();
    const ImapError failure = m_upload->failure();
    if (failure.kind == ImapError::Certificate) {
        const QString server = m_upload->account().accountText().section(QStringLiteral(" on "), -1);
        RefuseUntrustedCertificate(this, server, failure.certificateProblem,
            QSslCertificate(failure.certificate, QSsl::Der), report.written);
        return;
    }
    if (failure.kind == ImapError::Login)
        return offerPasswordAgain(report);
    const FinishNotice notice = DescribeFinishedUpload(report);
    MessageBox::show(this, notice.icon, QString(), notice.text, QMessageBox::Ok, QMessageBox::NoButton,
        notice.informativeText, RunReportExtras(report));
}

// A refused password is never tried again on its own: the user is asked.
void QParseDatabase::offerPasswordAgain(const ConversionReport &report)
{
    QString text = report.writeError;
    for (const QString &notice : report.notices)
        text += QStringLiteral("\n\n") + tr("The server says: %1").arg(notice);
    // The password may have changed during a long upload: what arrived stays.
    const QString sofar = report.written == 0
        ? tr("Nothing was uploaded.")
        : tr("%1 of %2 messages had been uploaded; they stay in the account.")
              .arg(report.written)
              .arg(report.total);
    const QMessageBox::StandardButton answer
        = MessageBox::show(this, QMessageBox::Warning, QString(), text, QMessageBox::Yes | QMessageBox::No,
            QMessageBox::Yes, sofar + QLatin1Char(' ') + tr("Do you want to enter the password again?"));
    if (answer == QMessageBox::Yes)
        askAccountPassword(tr("The server refused the password. Enter it again."));
}

void QParseDatabase::reportAbortedUpload(ConversionReport report)
{
    // A Stop that ended a wait for the server is a stop, not a failure.
    if (m_upload->failure().kind == ImapError::Cancelled)
        report.writeError.clear();
    // Nothing was saved to files: the box says what the account holds.
    MessageBox::show(this, QMessageBox::Information, QString(), AbortedUploadText(), QMessageBox::Ok,
        QMessageBox::NoButton, DescribeAbortedUpload(report), RunReportExtras(report));
}
