#include "ProgressInfo.h"

#include "JobState.h"
#include "MacPointSizes.h"
#include "MessageBox.h"

QProgressInfo::QProgressInfo(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    UseMacPointSizes(this);
    // A sheet: it blocks the main window while it is shown, the menu bar excepted.
    setWindowModality(Qt::WindowModal);
    connect(stopButton, &QPushButton::clicked, this, &QProgressInfo::OnStop);
}

void QProgressInfo::reject()
{
    OnStop();
}

void QProgressInfo::OnStop()
{
    const QMessageBox::StandardButton answer = MessageBox::show(this, QMessageBox::Warning, QString(),
        tr("Process cannot be resumed from the current stage."), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No, tr("Do you want to abort the current process?"));
    if (answer != QMessageBox::Yes)
        return;
    // The run may have ended while the question was open; its end has been
    // reported already and there is nothing left to abort.
    if (!isVisible())
        return;
    ConversionRunning = false;
    StopRequested = true;
    AbortRequested = true;
    emit OnAbort();
}
