#include "ParseDatabase.h"

#include "DefaultBrowser.h"
#include "JobState.h"
#include "MessageBox.h"
#include "MessageSavingThread.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "RunSummary.h"

#include <climits>

void QParseDatabase::SetInitialSettings(unsigned int total)
{
    if (!m_progressInfo)
        return;
    m_progressInfo->SearchLabel->setText(tr("Converting into RGE..."));
    QProgressBar *bar = m_progressInfo->progressBar;
    bar->reset();
    bar->setMaximum(int(qMin(total, uint(INT_MAX))));
    bar->setMinimum(0);
    bar->setValue(0);
}

void QParseDatabase::SetProgressValueForMail()
{
    if (!m_progressInfo)
        return;
    QProgressBar *bar = m_progressInfo->progressBar;
    bar->setValue(bar->value() + 1);
}

void QParseDatabase::SetFinishSettings()
{
    if (m_progressInfo)
        m_progressInfo->hide();
    if (!StopRequested)
        reportFinishedRun();
    StopRequested = false;
}

void QParseDatabase::reportFinishedRun()
{
    const FinishNotice notice = DescribeFinishedRun(m_savingThread->LastReport());
    if (!notice.offersImportSteps) {
        MessageBox::show(this, notice.icon, QString(), notice.text);
        return;
    }
    const QMessageBox::StandardButton answer = MessageBox::show(
        this, notice.icon, QString(), notice.text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        OpenInDefaultBrowser(QStringLiteral("file://") + ResourcesPath
            + QStringLiteral("/help/Steps_to_Import_RGE_File_in_MS_Outlook.htm"));
}

void QParseDatabase::OnAbortSettings()
{
    SetFinishSettingsforAbort();
}

void QParseDatabase::SetFinishSettingsforAbort()
{
    if (m_progressInfo)
        m_progressInfo->hide();
    if (AbortRequested)
        MessageBox::show(nullptr, QMessageBox::Information, QString(),
            tr("Saving Process Aborted. Files Saved Partially."));
    ConversionRunning = false;
    StopRequested = false;
}
