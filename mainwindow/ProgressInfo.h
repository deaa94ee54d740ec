#pragma once

#include "ui_ProgressDialog.h"

#include <QDialog>

// The progress sheet of one conversion: a status line, a bar that advances by
// one per message file, and the Stop button. It hangs over the main window,
// whose form takes no input while it is shown; the main window creates a new
// one for every conversion and deletes it once the run has been reported.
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
    // True while the Stop question is being asked: the sheet is on the call
    // stack and must not be deleted at once.
    bool isAsking() const { return m_asking; }

    // The status line ("Uploading to …") and the count line below it. Each
    // keeps to its one line: a text too long for it is cut in the middle
    // (the status) or at the end (the count), and the whole text is its tool
    // tip and what a screen reader reads.
    void showStatus(const QString &text);
    void showCount(const QString &text);
    QString statusText() const { return m_status; }
    QString countText() const { return m_count; }

signals:
    void OnAbort();

public slots:
    void OnStop();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showElided(QLabel *label, const QString &text, Qt::TextElideMode mode);

    bool m_runEnded = false;
    bool m_asking = false;
    QString m_status;
    QString m_count;
};
