#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

// A button of a box that does its work and leaves the box open ("Save
// Report…"); run is given the box as the parent of what it shows.
struct MessageBoxAction
{
    QString text;
    std::function<void(QWidget *box)> run;
};

// What a box may offer besides its answers: a text behind "Show Details",
// and buttons that leave it open.
struct MessageBoxExtras
{
    QString detailedText;
    QList<MessageBoxAction> actions;
};

// Every message box of the program goes through here, so that a test can give
// the answer in advance instead of clicking a real box.
class MessageBox
{
public:
    static QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
        const QString &informativeText = QString(), const MessageBoxExtras &extras = {});

    // The box show() would show, not shown: for the tests that look at every
    // window.
    static std::unique_ptr<QMessageBox> make(QWidget *parent, QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
        const QString &informativeText = QString(), const MessageBoxExtras &extras = {});

    static QMessageBox::StandardButton information(
        QWidget *parent, const QString &title, const QString &text);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text);
    static QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButton defaultButton = QMessageBox::No);

    // Test seam: the next box returns this answer at once and shows nothing.
    // Answers queue up in the order they are given.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    // Test seam: what the boxes said since the last clear, as "title\ntext"
    // (and "\ninformative text" when a box has one).
    static QStringList shownTexts();
    // Test seam: the buttons of the last box.
    static QMessageBox::StandardButtons lastButtons();
    // Test seam: the default button of the last box.
    static QMessageBox::StandardButton lastDefaultButton();
    static void clearHistory();
    // Test seam: the next box that answers from setNextAnswer() first presses
    // its action of this text (once each, in the order given).
    static void pressNextAction(const QString &text);
    // Test seam: the text behind "Show Details" of the last box, and the
    // texts of its actions.
    static QString lastDetailedText();
    static QStringList lastActions();
};
