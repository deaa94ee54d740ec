#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

// Every message box of the program goes through here, so that a test can give
// the answer in advance instead of clicking a real box.
class MessageBox
{
public:
    static QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
        const QString &informativeText = QString());

    // The box show() would show, not shown: for a caller that adds to it, and
    // for the tests that look at every window.
    static std::unique_ptr<QMessageBox> make(QWidget *parent, QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
        const QString &informativeText = QString());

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
};
