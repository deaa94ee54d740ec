#include "FileDialog.h"

#include "SaveFileDialog.h"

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

std::optional<QString> takeAnswer(const QString &dialogCaption, const QString &path)
{
    caption() = dialogCaption;
    startPath() = path;
    if (nextFileNames().isEmpty())
        return std::nullopt;
    return nextFileNames().takeFirst();
}

} // namespace

QString FileDialog::getExistingDirectory(
    QWidget *parent, const QString &dialogCaption, const QString &directory, QFileDialog::Options options)
{
    if (const auto answer = takeAnswer(dialogCaption, directory))
        return *answer;
    return QFileDialog::getExistingDirectory(parent, dialogCaption, directory, options);
}

QString FileDialog::getSaveFileName(QWidget *parent, const QString &dialogCaption, const QString &path,
    const QString &filter, QFileDialog::Options options,
    const std::function<bool(const QString &path)> &isAnswer)
{
    filterText() = filter;
    if (const auto answer = takeAnswer(dialogCaption, path))
        return *answer;
    SaveFileDialog dialog(parent, dialogCaption, path, filter, options, isAnswer);
    dialog.exec();
    return dialog.answer();
}

void FileDialog::setNextFileName(const QString &path)
{
    nextFileNames() = QStringList { path };
}

void FileDialog::setNextFileNames(const QStringList &paths)
{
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
