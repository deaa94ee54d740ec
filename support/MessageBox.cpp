#include "MessageBox.h"

#include <QLabel>
#include <QQueue>

namespace {

QQueue<QMessageBox::StandardButton> &nextAnswers()
{
    static QQueue<QMessageBox::StandardButton> answers;
    return answers;
}

QStringList &history()
{
    static QStringList shown;
    return shown;
}

QMessageBox::StandardButtons &buttonsShown()
{
    static QMessageBox::StandardButtons last;
    return last;
}

QMessageBox::StandardButton &defaultShown()
{
    static QMessageBox::StandardButton last = QMessageBox::NoButton;
    return last;
}

} // namespace

QMessageBox::StandardButton MessageBox::show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    const QString &informativeText)
{
    QString shown = title + QLatin1Char('\n') + text;
    if (!informativeText.isEmpty())
        shown += QLatin1Char('\n') + informativeText;
    history().append(shown);
    buttonsShown() = buttons;
    defaultShown() = defaultButton;
    if (!nextAnswers().isEmpty())
        return nextAnswers().dequeue();
    return QMessageBox::StandardButton(
        make(parent, icon, title, text, buttons, defaultButton, informativeText)->exec());
}

std::unique_ptr<QMessageBox> MessageBox::make(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    const QString &informativeText)
{
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    box->setInformativeText(informativeText);
    // Paths and addresses in a box can be copied, by mouse and by keyboard.
    const Qt::TextInteractionFlags selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    box->setTextInteractionFlags(selectable);
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextInteractionFlags(selectable);
    return box;
}

QMessageBox::StandardButton MessageBox::information(
    QWidget *parent, const QString &title, const QString &text)
{
    return show(parent, QMessageBox::Information, title, text);
}

QMessageBox::StandardButton MessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    return show(parent, QMessageBox::Warning, title, text);
}

QMessageBox::StandardButton MessageBox::critical(QWidget *parent, const QString &title, const QString &text)
{
    return show(parent, QMessageBox::Critical, title, text);
}

QMessageBox::StandardButton MessageBox::question(
    QWidget *parent, const QString &title, const QString &text, QMessageBox::StandardButton defaultButton)
{
    return show(
        parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton);
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer)
{
    nextAnswers().enqueue(answer);
}

QStringList MessageBox::shownTexts()
{
    return history();
}

QMessageBox::StandardButtons MessageBox::lastButtons()
{
    return buttonsShown();
}

void MessageBox::clearHistory()
{
    history().clear();
    nextAnswers().clear();
}

QMessageBox::StandardButton MessageBox::lastDefaultButton()
{
    return defaultShown();
}
