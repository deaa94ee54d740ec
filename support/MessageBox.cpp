/*
 * Shows message boxes, or answers them from a queue without building one. Each call to show()
 * first records what the box says and offers in function-local statics, which the query methods
 * read later. If an answer is queued, show() runs the queued action presses and returns that
 * answer; otherwise make() builds the box and exec() waits for the user. The shorthand methods all
 * end in show(), so they are recorded and answered in the same way. The state is shared by the
 * whole process and has no lock.
 */
#include "MessageBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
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

// NoButton until the first box is recorded, and again after a box that names no default.
QMessageBox::StandardButton &defaultShown()
{
    static QMessageBox::StandardButton last = QMessageBox::NoButton;
    return last;
}

QQueue<QString> &actionPresses()
{
    static QQueue<QString> presses;
    return presses;
}

QString &detailsShown()
{
    static QString last;
    return last;
}

QStringList &actionsShown()
{
    static QStringList last;
    return last;
}

// Escape and the window's close button give the box's "no" answer; with
// buttons of its own the box would otherwise find none.
QAbstractButton *escapeOf(QMessageBox &box, QMessageBox::StandardButtons buttons)
{
    // The order decides: Yes and No give No, while Yes, No and Cancel give Cancel. A box with none
    // of the three gets null.
    for (const QMessageBox::StandardButton answer : { QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok })
        if (buttons & answer)
            return box.button(answer);
    return nullptr;
}

// The actions' buttons do their work without closing the box: they are
// taken from the button row's own handling, which ends the box.
void addActions(QMessageBox &box, const QList<MessageBoxAction> &actions)
{
    auto *row = box.findChild<QDialogButtonBox *>();
    for (const MessageBoxAction &action : actions) {
        auto *button = new QPushButton(action.text);
        // Push buttons in a dialog are auto-default, so one with the focus would otherwise take
        // the Enter key from the default answer.
        button->setAutoDefault(false);
        box.addButton(button, QMessageBox::ActionRole);
        // This must follow addButton(), which is what connects the button to the row.
        if (row)
            QObject::disconnect(button, nullptr, row, nullptr);
        // The function is copied into the connection, so the caller's list of actions need not
        // outlive this call. With the box as context, the connection ends when the box does.
        QObject::connect(button, &QPushButton::clicked, &box, [box = &box, run = action.run] { run(box); });
    }
}

} // namespace

QMessageBox::StandardButton MessageBox::show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    const QString &informativeText, const MessageBoxExtras &extras)
{
    QString shown = title + QLatin1Char('\n') + text;
    if (!informativeText.isEmpty())
        shown += QLatin1Char('\n') + informativeText;
    // Recorded before any action runs or the box opens. A box opened by an action is therefore
    // listed after this one, and its buttons, default, details and actions replace the ones kept
    // here.
    history().append(shown);
    buttonsShown() = buttons;
    defaultShown() = defaultButton;
    detailsShown() = extras.detailedText;
    actionsShown().clear();
    for (const MessageBoxAction &action : extras.actions)
        actionsShown().append(action.text);
    if (!nextAnswers().isEmpty()) {
        // The answer is this box's; boxes its actions open take the next ones.
        const QMessageBox::StandardButton answer = nextAnswers().dequeue();
        // Presses are used up in order, and one that matches no action's text is dropped. The
        // action gets parent, as there is no box to hand it. If it opens a box that also has a
        // queued answer, that inner box takes the presses still waiting.
        while (!actionPresses().isEmpty()) {
            const QString pressed = actionPresses().dequeue();
            for (const MessageBoxAction &action : extras.actions)
                if (action.text == pressed)
                    action.run(parent);
        }
        return answer;
    }
    // The temporary owner keeps the box alive until exec() has returned, then deletes it.
    return QMessageBox::StandardButton(
        make(parent, icon, title, text, buttons, defaultButton, informativeText, extras)->exec());
}

std::unique_ptr<QMessageBox> MessageBox::make(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    const QString &informativeText, const MessageBoxExtras &extras)
{
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
    if (!extras.detailedText.isEmpty())
        box->setDetailedText(extras.detailedText);
    addActions(*box, extras.actions);
    // This needs the standard buttons, which the constructor has already added. A box without
    // extras leaves the choice to Qt.
    if (!extras.detailedText.isEmpty() || !extras.actions.isEmpty())
        box->setEscapeButton(escapeOf(*box, buttons));
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    box->setInformativeText(informativeText);
    // Paths and addresses in a box can be copied, by mouse and by keyboard.
    const Qt::TextInteractionFlags selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    box->setTextInteractionFlags(selectable);
    // Qt creates this label when a non-empty informative text is set, so the search comes after
    // that call and finds nothing when the text is empty.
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
    // Answers and presses left unused go too, so they cannot reach a later box. The details of the
    // last box are kept.
    history().clear();
    nextAnswers().clear();
    actionPresses().clear();
}

void MessageBox::pressNextAction(const QString &text)
{
    // The press waits through boxes that are really shown, since show() reads this queue just when
    // an answer is queued.
    actionPresses().enqueue(text);
}

QString MessageBox::lastDetailedText()
{
    return detailsShown();
}

QStringList MessageBox::lastActions()
{
    return actionsShown();
}

QMessageBox::StandardButton MessageBox::lastDefaultButton()
{
    return defaultShown();
}
