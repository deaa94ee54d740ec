#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QFileDialog;

// Drives the real save dialog while a call that opens it runs. When the
// dialog shows, it notes how the dialog opened, goes to a folder (as a user
// browsing there would), types a name and presses Enter, then notes what
// became of the dialog and cancels it when it stayed open. Message boxes and
// any further file dialog are closed and noted, so that a test fails instead
// of waiting for a user.
class SaveDialogDriver : public QObject
{
    Q_OBJECT

public:
    struct Visit
    {
        bool shown = false;
        QString title;
        QString openedIn; // the folder shown first, and the name proposed
        QString openedName;
        QStringList filters;
        QString acceptLabel; // the accept button's text once the name is typed
        bool stayedOpen = false;
        QString directoryAfter; // the folder shown after Enter
    };

    // An empty browseTo stays where the dialog opened; a null name keeps the
    // proposed one.
    SaveDialogDriver(const QString &browseTo, const QString &name);

    Visit visit() const { return m_visit; }
    QStringList strays() const { return m_strays; }

private:
    void poll();
    void drive(QFileDialog *dialog);

    QString m_browseTo;
    QString m_name;
    Visit m_visit;
    QStringList m_strays;
    QTimer m_timer;
    bool m_busy = false;
};
