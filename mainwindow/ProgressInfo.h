#pragma once

#include "ui_ProgressDialog.h"

#include <QDialog>

// The progress sheet of one conversion: a status line, a bar that advances by
// one per message file, and the Stop button. It hangs over the main window,
// whose form takes no input while it is shown; the main window creates a new
// one for every conversion.
class QProgressInfo : public QDialog, public Ui::ProgressDialog
{
    Q_OBJECT

public:
    explicit QProgressInfo(QWidget *parent);

    // Escape and the window's close button ask the Stop question too: the
    // sheet must not vanish while the conversion goes on behind it.
    void reject() override;

    // The run has ended: a Stop question still open closes as "No", and a
    // "Yes" given now aborts nothing.
    void runEnded();

signals:
    void OnAbort();

public slots:
    void OnStop();

private:
    bool m_runEnded = false;
};
