#pragma once

#include <QFileDialog>
#include <QString>

#include <functional>

class QDialogButtonBox;
class QLineEdit;

// Qt's widget save dialog opens any existing folder whose name is accepted.
// A folder output (mbox, Maildir) is a folder itself, so an earlier one could
// never be chosen to be replaced. This dialog takes a folder for which
// isAnswer holds as the answer instead of opening it, names its button "Save"
// while such a folder is chosen, and proposes it by name when the start path
// is one. Every other folder still opens, so the user can browse.
class SaveFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    using FolderTest = std::function<bool(const QString &path)>;

    SaveFileDialog(QWidget *parent, const QString &caption, const QString &path, const QString &filter,
        Options options, FolderTest isAnswer);

    // The path the user accepted; empty when the dialog was cancelled.
    QString answer() const;

    void accept() override;

private:
    QString chosenFolder() const;
    void nameAcceptButton();

    FolderTest m_isAnswer;
    QString m_chosenFolder;
    QLineEdit *m_nameEdit = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
