/*
 * Turns a window's update requests into hidden QCheckUpdate children; two shared flags decide
 * whether a menu request is ignored, starts another check or only shows a message.
 */
#include "UpdateCommands.h"

#include "CheckUpdate.h"
#include "JobState.h"
#include "MessageBox.h"
#include "UpdateState.h"

#include <QCoreApplication>

QCheckUpdate *StartSilentUpdateCheck(QWidget *window)
{
    auto *check = new QCheckUpdate(window);
    check->setVisible(false);
    return check;
}

void CheckForUpdatesOnRequest(QWidget *window)
{
    if (ConversionRunning)
        return;
    if (UpdateAvailable) {
        StartSilentUpdateCheck(window);
        return;
    }
    MessageBox::information(window, QStringLiteral("Mailferry"),
        QCoreApplication::translate("QParseDatabase", "There are no updates available.\n"));
}
