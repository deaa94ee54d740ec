#include "ParseDatabase.h"

#include "DefaultBrowser.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "RunDetails.h"
#include "RunSummary.h"
#include "UploadRun.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"
#include "run/ProgressEstimate.h"

#include <climits>

void QParseDatabase::SetInitialSettings(unsigned int total)
{
    if (!m_progressInfo)
        return;
    // ConversionFormat holds the run's own format until the worker has ended
    // and its last signals have been delivered (see waitForWorker).
    m_progressInfo->showStatus(m_upload ? m_upload->uploadingText() : ConvertingText(ConversionFormat));
    QProgressBar *bar = m_progressInfo->progressBar;
    bar->reset();
    bar->setMaximum(int(qMin(total, uint(INT_MAX))));
    bar->setMinimum(0);
    bar->setValue(0);
    m_runTotal = total;
    m_totalKnown = true;
    m_runClock.start();
    SetProgressValueForMail();
}

void QParseDatabase::SetProgressValueForMail()
{
    if (!m_progressInfo || !m_totalKnown)
        return;
    const ProgressEstimate estimate = EstimateProgress(m_messagesDone, m_runTotal, m_runClock.elapsed());
    QProgressBar *bar = m_progressInfo->progressBar;
    if (bar->maximum() > 0)
        bar->setValue(int(qMin<qint64>(estimate.done, bar->maximum())));
    if (m_runTotal > 0)
        m_progressInfo->showCount(DescribeProgress(estimate));
}

// The last count of a run reaches its sheet, hidden or not, before anything
// else is said about the run.
void QParseDatabase::endProgressDisplay()
{
    m_progressTimer.stop();
    SetProgressValueForMail();
    if (m_progressInfo)
        m_progressInfo->runEnded();
}

// The sheet of a run that has ended goes: hidden, closed and deleted, so
// that no hidden window is left behind. While its Stop question is still on
// its way out (the run ended during it), it goes once that has returned.
void QParseDatabase::closeProgressDisplay()
{
    if (!m_progressInfo)
        return;
    m_progressInfo->hide();
    // The form is enabled again by the hide above; the sheet's own end must
    // not reach the filter, which would look at a half-destroyed sheet.
    m_progressInfo->removeEventFilter(this);
    m_progressInfo->close();
    if (m_progressInfo->isAsking())
        m_progressInfo->deleteLater();
    else
        delete m_progressInfo;
}

void QParseDatabase::SetFinishSettings()
{
    endProgressDisplay();
    closeProgressDisplay();
    if (!StopRequested)
        reportFinishedRun();
    StopRequested = false;
}

void QParseDatabase::workerEnded()
{
    forgetUploadPassword();
    if (!m_abortReportPending)
        return;
    m_abortReportPending = false;
    endProgressDisplay();
    closeProgressDisplay();
    reportAbortedRun();
}

void QParseDatabase::reportFinishedRun()
{
    if (m_upload)
        return reportFinishedUpload();
    const ConversionReport report = m_savingThread->LastReport();
    const FinishNotice notice = DescribeFinishedRun(report, ConversionFormat);
    if (!notice.offersImportSteps) {
        MessageBox::show(this, notice.icon, QString(), notice.text, QMessageBox::Ok, QMessageBox::NoButton,
            notice.informativeText, FileRunExtras(report));
        return;
    }
    const QMessageBox::StandardButton answer = MessageBox::show(this, notice.icon, QString(), notice.text,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, notice.informativeText, FileRunExtras(report));
    if (answer == QMessageBox::Yes)
        OpenInDefaultBrowser(QStringLiteral("file://") + ResourcesPath
            + QStringLiteral("/help/Steps_to_Import_RGE_File_in_MS_Outlook.htm"));
}

void QParseDatabase::OnAbortSettings()
{
    SetFinishSettingsforAbort();
}

// The worker finishes the message in hand before it stops. The box waits for
// that, so that it can say what the archive keeps and where; the flags are
// cleared at once, as the worker is no longer converting.
void QParseDatabase::SetFinishSettingsforAbort()
{
    if (m_progressInfo)
        m_progressInfo->hide();
    if (AbortRequested) {
        if (m_savingThread->isRunning()) {
            m_abortReportPending = true;
        } else {
            endProgressDisplay();
            closeProgressDisplay();
            reportAbortedRun();
        }
    }
    ConversionRunning = false;
    StopRequested = false;
}

void QParseDatabase::reportAbortedRun()
{
    // A stop that came after the last message leaves a complete output.
    const ConversionReport report = m_savingThread->LastReport();
    if (!report.aborted && !report.failed())
        return reportFinishedRun();
    if (m_upload)
        return reportAbortedUpload(report);
    MessageBox::show(this, QMessageBox::Information, QString(),
        tr("Saving Process Aborted. Files Saved Partially."), QMessageBox::Ok, QMessageBox::NoButton,
        DescribeAbortedRun(report, ConversionFormat), FileRunExtras(report));
}
