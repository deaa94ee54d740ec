#pragma once

#include "ProgressInfo.h"

#include <QPointer>
#include <QString>

#include <memory>

// A progress sheet followed through its run. The window deletes a sheet once
// its run has been reported; what the sheet showed last (its lines and its
// bar) is kept here, taken as it is hidden and again as it goes.
class SheetWatch
{
public:
    SheetWatch(QProgressInfo *sheet = nullptr);

    // The sheet while it lives; null once deleted.
    QProgressInfo *sheet() const { return m_sheet; }
    QProgressInfo *operator->() const { return m_sheet; }
    explicit operator bool() const { return m_sheet; }
    bool visible() const { return m_sheet && m_sheet->isVisible(); }

    // What it shows, or showed last.
    QString status() const;
    QString count() const;
    int value() const;
    int maximum() const;

private:
    struct Shown
    {
        QString status;
        QString count;
        int value = -1;
        int maximum = -1;
    };

    QPointer<QProgressInfo> m_sheet;
    std::shared_ptr<Shown> m_shown;
};
