#pragma once

#include "ui_AboutDialog.h"

#include <QDialog>

class QLabel;

// The About box: product, computer and system, and the maker's contact data
// from the links file. Everything is read once, when the dialog is built.
class AboutDlg : public QDialog, public Ui::AboutDialog
{
    Q_OBJECT

public:
    explicit AboutDlg(QWidget *parent = nullptr);
    ~AboutDlg() override;

public slots:
    // Starts the detected browser on a link of the dialog.
    void BrowserForAbout(const QString &strLink);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reachLinksByKeyboard();
    void showPicture();
    void showSystemInformation();
    void showContactRows();
    void showContactLink();
    void showWebLink(QLabel *label, const QString &textKey, const QString &targetKey);
};
