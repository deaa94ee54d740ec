#include "ProgressInfo.h"

#include "DesktopLook.h"
#include "MacPointSizes.h"
#include "MessageBox.h"
#include "ScreenFit.h"
#include "run/JobState.h"

#include <QScopedValueRollback>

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
    // A dialog over the main window: a title and a close button (which asks
    // the Stop question), never a button to maximise a window of fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    UseTabFocus({ stopButton });
    FitToScreen(this);
    connect(stopButton, &QPushButton::clicked, this, &QProgressInfo::OnStop);
}

void QProgressInfo::showStatus(const QString &text)
{
    m_status = text;
    showElided(SearchLabel, text, Qt::ElideMiddle);
}

void QProgressInfo::showCount(const QString &text)
{
    m_count = text;
    showElided(FileFolderLabel, text, Qt::ElideRight);
}

void QProgressInfo::showElided(QLabel *label, const QString &text, Qt::TextElideMode mode)
{
    const QString shown = label->fontMetrics().elidedText(text, mode, label->contentsRect().width());
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
    label->setAccessibleName(text);
}

// The labels' fonts and widths are final once the sheet has its size.
void QProgressInfo::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    showElided(SearchLabel, m_status, Qt::ElideMiddle);
    showElided(FileFolderLabel, m_count, Qt::ElideRight);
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
    const QScopedValueRollback asking(m_asking, true);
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
