/*
 * Answers come from the sheet while it lives and afterwards from a snapshot, which an event filter
 * on the sheet refreshes at each hide, close and deferred delete.
 */
#include "SheetWatch.h"

#include <QEvent>

namespace {

// Takes what the sheet shows when it is hidden, closed and about to go.
class ShownRecorder : public QObject
{
public:
    ShownRecorder(QProgressInfo *sheet, std::function<void()> take)
        : QObject(sheet)
        , m_take(std::move(take))
    {
        sheet->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // DeferredDelete reaches the filter before the destructor runs, so the labels and bar can
        // still be read.
        if (event->type() == QEvent::Hide || event->type() == QEvent::Close
            || event->type() == QEvent::DeferredDelete)
            m_take();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_take;
};

} // namespace

SheetWatch::SheetWatch(QProgressInfo *sheet)
    : m_sheet(sheet)
    , m_shown(std::make_shared<Shown>())
{
    if (!sheet)
        return;
    // The sheet owns the recorder, so the raw pointer stays valid; the shared snapshot outlives
    // both and serves every copy of the watch.
    new ShownRecorder(sheet, [sheet, shown = m_shown] {
        shown->status = sheet->statusText();
        shown->count = sheet->countText();
        shown->value = sheet->progressBar->value();
        shown->maximum = sheet->progressBar->maximum();
    });
}

QString SheetWatch::status() const
{
    return m_sheet ? m_sheet->statusText() : m_shown->status;
}

QString SheetWatch::count() const
{
    return m_sheet ? m_sheet->countText() : m_shown->count;
}

int SheetWatch::value() const
{
    // Without a sheet from the start this gives -1.
    return m_sheet ? m_sheet->progressBar->value() : m_shown->value;
}

int SheetWatch::maximum() const
{
    return m_sheet ? m_sheet->progressBar->maximum() : m_shown->maximum;
}
