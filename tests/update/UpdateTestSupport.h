#pragma once

#include "CheckUpdate.h"

#include <QApplication>
#include <QList>
#include <QTest>
#include <QWidget>

// Waits until a check has its answer (or has given up).
inline bool waitForCheck(QCheckUpdate *check)
{
    return QTest::qWaitFor([check] { return !check->isRunning(); }, 10000);
}

// The windows on screen besides the stand-in main window.
inline QList<QWidget *> visibleWindowsBesides(const QWidget *window)
{
    QList<QWidget *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget != window)
            shown.append(widget);
    }
    return shown;
}
