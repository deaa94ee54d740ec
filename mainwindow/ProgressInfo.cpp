#include "ProgressInfo.h"

#include "DesktopLook.h"
#include "MacPointSizes.h"
#include "MessageBox.h"
#include "ScreenFit.h"
#include "run/JobState.h"

QProgressInfo::QProgressInfo(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    UseMacPointSizes(this);
    // A sheet over the main window, which takes no input from its form while
    // the sheet is shown. Not modal: the main window must still hear the
    // window manager's close request, which Qt drops for a blocked window.
    // A sheet has no title bar; this window has one.
    setWindowTitle(tr("Converting"));
    UseTabFocus({ stopButton });
    FitToScreen(this);
    connect(stopButton, &QPushButton::clicked, this, &QProgressInfo::OnStop);
}

void QProgressInfo::reject()
{
    OnStop();
}

void QProgressInfo::runEnded()
{
    m_runEnded = true;
    for (QMessageBox *question : findChildren<QMessageBox *>()) {
        if (question->isVisible())
            question->done(QMessageBox::No);
    }
}

void QProgressInfo::OnStop()
{
    const QMessageBox::StandardButton answer = MessageBox::show(this, QMessageBox::Warning, QString(),
        tr("Process cannot be resumed from the current stage."), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No, tr("Do you want to abort the current process?"));
    // The run may have ended while the question was open; its end has been
    // reported already and there is nothing left to abort.
    if (answer != QMessageBox::Yes || m_runEnded || !isVisible())
        return;
    ConversionRunning = false;
    StopRequested = true;
    AbortRequested = true;
    emit OnAbort();
}
