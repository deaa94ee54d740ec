#include "ScreenFit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDialog>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

// A text area or a scrolled area lower than this shows too little to be of
// use; a window that would need less keeps its form's height (no form comes
// near that on a screen of 800 pixels at twice the scale).
constexpr int SmallestArea = 60;

QList<QWidget *> formWidgets(QWidget *window)
{
    return window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

int availableHeight(const QWidget *window)
{
    const QMargins frame = WindowFrameAllowance();
    return window->screen()->availableGeometry().height() - frame.top() - frame.bottom();
}

void moveUp(QWidget *widget, int by)
{
    widget->move(widget->x(), widget->y() - by);
}

bool shrinkTextArea(QWidget *window, QWidget *textArea, int excess)
{
    if (textArea->height() - excess < SmallestArea)
        return false;
    const int below = textArea->geometry().bottom();
    for (QWidget *widget : formWidgets(window)) {
        if (widget != textArea && widget->y() > below)
            moveUp(widget, excess);
    }
    textArea->resize(textArea->width(), textArea->height() - excess);
    return true;
}

// Where the scrolled area begins: below a menu bar on top of the window.
int scrollTop(QWidget *window)
{
    int top = 0;
    for (QWidget *widget : formWidgets(window)) {
        if (qobject_cast<QMenuBar *>(widget))
            top = std::max(top, widget->geometry().bottom() + 1);
    }
    return top;
}

// Where the window's buttons begin: everything above them scrolls.
int buttonsTop(QWidget *window)
{
    int top = window->height();
    for (QWidget *widget : formWidgets(window)) {
        if (qobject_cast<QAbstractButton *>(widget))
            top = std::min(top, widget->y());
    }
    return top;
}

bool scrollAboveButtons(QWidget *window, int excess)
{
    const int top = scrollTop(window);
    const int split = buttonsTop(window);
    if (split - top - excess < SmallestArea)
        return false;

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("FittedContent"));
    content->setFixedSize(window->width(), split - top);
    auto *area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("FittedArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The form's widgets keep their places: the window grows by the scroll
    // bar rather than the form losing its right edge under it.
    const int barWidth = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);

    for (QWidget *widget : formWidgets(window)) {
        if (widget == area || qobject_cast<QMenuBar *>(widget))
            continue;
        if (widget->y() >= split) {
            moveUp(widget, excess);
            continue;
        }
        // Before the window is shown, a widget that was not hidden on
        // purpose shows with its new parent, and a hidden one stays hidden.
        widget->setParent(content);
        moveUp(widget, top);
    }
    area->setWidget(content);
    area->setGeometry(0, top, window->width() + barWidth, split - top - excess);
    for (QWidget *widget : formWidgets(window)) {
        if (auto *menuBar = qobject_cast<QMenuBar *>(widget))
            menuBar->resize(window->width() + barWidth, menuBar->height());
    }
    window->setFixedSize(window->width() + barWidth, window->height() - excess);
    return true;
}

} // namespace

void FitFileDialog(QDialog *dialog)
{
    QScreen *screen = dialog->parentWidget() ? dialog->parentWidget()->screen() : dialog->screen();
    const QSize room = screen->availableGeometry().size().shrunkBy(WindowFrameAllowance());
    // The lists and the side bar scroll: they may be as low as a few rows.
    for (QAbstractScrollArea *list : dialog->findChildren<QAbstractScrollArea *>()) {
        list->setMinimumHeight(std::min(list->minimumHeight(), SmallestArea));
        list->setMinimumWidth(std::min(list->minimumWidth(), SmallestArea));
    }
    dialog->setMaximumSize(room);
    dialog->resize(dialog->sizeHint().boundedTo(room));
}

QMargins WindowFrameAllowance()
{
    return { 4, 28, 4, 4 };
}

void FitToScreen(QWidget *window, QWidget *textArea)
{
    const int excess = window->height() - availableHeight(window);
    if (excess <= 0)
        return;
    if (textArea && shrinkTextArea(window, textArea, excess)) {
        window->setFixedSize(window->width(), window->height() - excess);
        return;
    }
    scrollAboveButtons(window, excess);
}
