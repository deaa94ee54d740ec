#include "SaveFileDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

namespace {

QString cleanAbsolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The folder as the conversion is to get it (absolute, no trailing "/"), or
// empty when path is not a folder that is an answer.
QString answerFolderOf(const QString &path, const SaveFileDialog::FolderTest &isAnswer)
{
    if (!isAnswer || path.isEmpty() || !QFileInfo(path).isDir())
        return QString();
    const QString folder = cleanAbsolutePath(path);
    return isAnswer(folder) ? folder : QString();
}

// Qt opens a start path that is a folder; an answer is proposed by its name
// in the folder that holds it.
QString startFolder(const QString &path, const SaveFileDialog::FolderTest &isAnswer)
{
    const QString proposed = answerFolderOf(path, isAnswer);
    return proposed.isEmpty() ? path : QFileInfo(proposed).absolutePath();
}

} // namespace

SaveFileDialog::SaveFileDialog(QWidget *parent, const QString &caption, const QString &path,
    const QString &filter, Options options, FolderTest isAnswer)
    : QFileDialog(parent, caption, startFolder(path, isAnswer), filter)
    , m_isAnswer(std::move(isAnswer))
{
    // The answer is decided in accept(), which only the widget dialog calls.
    setOptions(options | DontUseNativeDialog);
    setAcceptMode(AcceptSave);
    m_nameEdit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    m_buttons = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    auto *list = findChild<QListView *>(QStringLiteral("listView"));
    if (!m_nameEdit || !m_buttons || !list)
        return;

    // Qt names the button after the chosen name in slots connected before these.
    connect(m_nameEdit, &QLineEdit::textChanged, this, &SaveFileDialog::nameAcceptButton);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &SaveFileDialog::nameAcceptButton);
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &SaveFileDialog::nameAcceptButton);

    const QString proposed = answerFolderOf(path, m_isAnswer);
    if (!proposed.isEmpty())
        selectFile(QFileInfo(proposed).fileName());
    nameAcceptButton();
}

QString SaveFileDialog::answer() const
{
    if (result() != Accepted)
        return QString();
    return m_chosenFolder.isEmpty() ? selectedFiles().value(0) : m_chosenFolder;
}

void SaveFileDialog::accept()
{
    m_chosenFolder = chosenFolder();
    if (m_chosenFolder.isEmpty()) {
        QFileDialog::accept();
        return;
    }
    emit filesSelected({ m_chosenFolder });
    emit fileSelected(m_chosenFolder);
    // QFileDialog::accept() would open the folder: close the dialog as Qt does
    // once it has its answer.
    QDialog::accept(); // NOLINT(bugprone-parent-virtual-call)
}

// What accepting the dialog now would choose when it is an answer folder.
QString SaveFileDialog::chosenFolder() const
{
    if (!m_nameEdit || acceptMode() != AcceptSave || fileMode() != AnyFile)
        return QString();
    // ".." goes up one folder, as in every Qt dialog.
    if (m_nameEdit->text() == QLatin1String(".."))
        return QString();
    const QStringList files = selectedFiles();
    if (files.size() != 1)
        return QString();
    // With no name given, Qt's dialog answers the folder it shows, and does
    // nothing with it: the folder one stands in is never the answer.
    if (cleanAbsolutePath(files.first()) == cleanAbsolutePath(directory().absolutePath()))
        return QString();
    return answerFolderOf(files.first(), m_isAnswer);
}

void SaveFileDialog::nameAcceptButton()
{
    // Qt calls the button "Open" on every folder; on an answer it saves.
    QPushButton *button = m_buttons->button(QDialogButtonBox::Save);
    if (button && !chosenFolder().isEmpty())
        button->setText(QFileDialog::tr("&Save"));
}
