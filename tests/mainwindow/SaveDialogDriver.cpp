/*
 * A timer looks through the visible top-level windows while the code under test is blocked in a
 * modal dialog. The first file dialog is driven through one complete visit, and its state before
 * and after Enter is recorded for the test. Later file dialogs and message boxes are closed and
 * listed as strays.
 */
#include "SaveDialogDriver.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

SaveDialogDriver::SaveDialogDriver(const QString &browseTo, const QString &name)
    : m_browseTo(browseTo)
    , m_name(name)
{
    // A modal dialog runs its own event loop, in which this timer keeps firing although the caller
    // is blocked.
    connect(&m_timer, &QTimer::timeout, this, &SaveDialogDriver::poll);
    m_timer.start(20);
}

void SaveDialogDriver::poll()
{
    // Waiting inside `drive` processes events, so the timer can call this again. Without the
    // guard, the nested call would take the dialog being driven for a stray and reject it.
    if (m_busy)
        return;
    m_busy = true;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isVisible())
            continue;
        auto *dialog = qobject_cast<QFileDialog *>(window);
        if (dialog && !m_visit.shown) {
            drive(dialog);
        } else if (dialog) {
            m_strays.append(dialog->windowTitle());
            dialog->reject();
        } else if (auto *box = qobject_cast<QMessageBox *>(window)) {
            m_strays.append(box->text());
            box->done(QMessageBox::Cancel);
        }
    }
    m_busy = false;
}

void SaveDialogDriver::drive(QFileDialog *dialog)
{
    // Set before anything can fail, so that even an incomplete dialog counts as the one visit.
    m_visit.shown = true;
    auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    auto *model = dialog->findChild<QFileSystemModel *>();
    QPushButton *accept = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
    if (!nameEdit || !accept || !model) {
        m_strays.append(QStringLiteral("a save dialog without its name field, button or model"));
        dialog->reject();
        return;
    }
    m_visit.title = dialog->windowTitle();
    m_visit.openedIn = dialog->directory().absolutePath();
    m_visit.openedName = nameEdit->text();
    m_visit.filters = dialog->nameFilters();

    if (!m_browseTo.isEmpty())
        dialog->setDirectory(m_browseTo);
    // Qt names its button after what it knows of the folder's entries, which
    // it reads in the background: the entry named is known before it is typed.
    const QString name = m_name.isNull() ? nameEdit->text() : m_name;
    const QString named = QDir::cleanPath(dialog->directory().absolutePath() + QLatin1Char('/') + name);
    if (!name.isEmpty() && QFileInfo::exists(named)
        && !QTest::qWaitFor([&] { return model->index(named).isValid(); }, 5000))
        m_strays.append(QStringLiteral("the dialog never listed ") + named);
    // An empty name that is not null clears the field, whereas a null one leaves the proposal.
    if (!m_name.isNull())
        nameEdit->setText(m_name);
    m_visit.acceptLabel = accept->text();

    QTest::keyClick(nameEdit, Qt::Key_Return);
    // Must be read before the reject below, which hides the dialog in any case.
    m_visit.stayedOpen = dialog->isVisible();
    m_visit.directoryAfter = dialog->directory().absolutePath();
    if (m_visit.stayedOpen)
        dialog->reject();
}
