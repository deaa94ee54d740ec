/*
 * Answers requests for a folder or a save path, from queued paths if there are any, else by
 * running a modal dialog. Each request records its caption and start path, then tries the queue; a
 * dialog is built when the queue is empty. Queue and records are statics shared by the whole
 * process, so paths left in the queue answer whichever request comes next.
 */
#include "FileDialog.h"

#include "SaveFileDialog.h"
#include "ScreenFit.h"

#include <QFileDialog>
#include <optional>

namespace {

QStringList &nextFileNames()
{
    static QStringList paths;
    return paths;
}

QString &caption()
{
    static QString last;
    return last;
}

QString &startPath()
{
    static QString last;
    return last;
}

QString &filterText()
{
    static QString last;
    return last;
}

// No value means that nothing is queued, while an empty string is a queued Cancel. With "/a" and
// "" queued, the first request returns "/a", the second returns "" and the third shows a dialog.
std::optional<QString> takeAnswer(const QString &dialogCaption, const QString &path)
{
    caption() = dialogCaption;
    startPath() = path;
    if (nextFileNames().isEmpty())
        return std::nullopt;
    return nextFileNames().takeFirst();
}

// The answer of an accepted dialog; empty after Cancel.
QString answerOf(QFileDialog &dialog)
{
    // SaveFileDialog works out its own answer, so it is asked before the general rule applies.
    if (auto *save = qobject_cast<SaveFileDialog *>(&dialog))
        return save->answer();
    // value(0) yields an empty string if the list is empty, where an index would not be allowed.
    return dialog.result() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

} // namespace

std::unique_ptr<QFileDialog> FileDialog::makeFolderDialog(
    QWidget *parent, const QString &dialogCaption, const QString &directory, QFileDialog::Options options)
{
    auto dialog = std::make_unique<QFileDialog>(parent, dialogCaption, directory);
    // ShowDirsOnly, the default option, has effect in Directory mode alone.
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOptions(options);
    FitFileDialog(dialog.get());
    return dialog;
}

std::unique_ptr<QFileDialog> FileDialog::makeSaveDialog(QWidget *parent, const QString &dialogCaption,
    const QString &path, const QString &filter, QFileDialog::Options options,
    const std::function<bool(const QString &path)> &isAnswer)
{
    std::unique_ptr<QFileDialog> dialog;
    // An empty std::function tests as false, which selects the plain dialog.
    if (isAnswer) {
        dialog = std::make_unique<SaveFileDialog>(parent, dialogCaption, path, filter, options, isAnswer);
    } else {
        dialog = std::make_unique<QFileDialog>(parent, dialogCaption, path, filter);
        dialog->setOptions(options);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
    }
    FitFileDialog(dialog.get());
    return dialog;
}

QString FileDialog::getExistingDirectory(
    QWidget *parent, const QString &dialogCaption, const QString &directory, QFileDialog::Options options)
{
    if (const auto answer = takeAnswer(dialogCaption, directory))
        return *answer;
    const std::unique_ptr<QFileDialog> dialog = makeFolderDialog(parent, dialogCaption, directory, options);
    dialog->exec();
    return answerOf(*dialog);
}

QString FileDialog::getSaveFileName(QWidget *parent, const QString &dialogCaption, const QString &path,
    const QString &filter, QFileDialog::Options options,
    const std::function<bool(const QString &path)> &isAnswer)
{
    // Recorded before the queue is tried, because a queued answer returns early. Folder requests
    // leave the last filter untouched.
    filterText() = filter;
    if (const auto answer = takeAnswer(dialogCaption, path))
        return *answer;
    const std::unique_ptr<QFileDialog> dialog
        = makeSaveDialog(parent, dialogCaption, path, filter, options, isAnswer);
    dialog->exec();
    return answerOf(*dialog);
}

void FileDialog::setNextFileName(const QString &path)
{
    // Replaces whatever was queued. An empty path queues one Cancel; it does not clear the queue.
    nextFileNames() = QStringList { path };
}

void FileDialog::setNextFileNames(const QStringList &paths)
{
    // An empty list clears the queue, so the next request shows a real dialog.
    nextFileNames() = paths;
}

QString FileDialog::lastCaption()
{
    return caption();
}

QString FileDialog::lastStartPath()
{
    return startPath();
}

QString FileDialog::lastFilter()
{
    return filterText();
}
