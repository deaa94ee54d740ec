#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>

// Every file dialog of the program goes through here, so that a test can give
// the chosen path in advance. An empty answer stands for Cancel.
//
// The desktop's own dialog is used where the desktop offers one (the file
// chooser portal, or the GTK dialog through Qt's GTK theme: see
// PreferDesktopFileDialogs); Qt's own dialog stands in elsewhere, sized to
// fit the screen at whatever scale the desktop uses. A save dialog that must
// take an existing folder as its answer (isAnswer) is always Qt's own, which
// can be taught to.
class FileDialog
{
public:
    static QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &directory,
        QFileDialog::Options options = QFileDialog::ShowDirsOnly);
    // An existing folder for which isAnswer holds is an answer, not a folder
    // to open (see SaveFileDialog); without the test, every folder opens.
    static QString getSaveFileName(QWidget *parent, const QString &caption, const QString &path,
        const QString &filter = QString(), QFileDialog::Options options = {},
        const std::function<bool(const QString &path)> &isAnswer = {});

    // The dialogs the two functions above show, not shown yet: for the tests
    // that look at every window.
    static std::unique_ptr<QFileDialog> makeFolderDialog(QWidget *parent, const QString &caption,
        const QString &directory, QFileDialog::Options options = QFileDialog::ShowDirsOnly);
    static std::unique_ptr<QFileDialog> makeSaveDialog(QWidget *parent, const QString &caption,
        const QString &path, const QString &filter = QString(), QFileDialog::Options options = {},
        const std::function<bool(const QString &path)> &isAnswer = {});

    // Test seam: the next dialog returns this at once and shows nothing.
    static void setNextFileName(const QString &path);
    // Test seam: the next dialogs return these, one each, in this order.
    static void setNextFileNames(const QStringList &paths);
    // Test seam: the caption of the last dialog asked for.
    static QString lastCaption();
    // Test seam: the folder or proposed path the last dialog would open at.
    static QString lastStartPath();
    // Test seam: the filter of the last save dialog asked for.
    static QString lastFilter();
};
