#pragma once

#include "ImapDestination.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// "IMAP account…": the mail account an upload goes to. Asks for the server,
// port, security (TLS from the start or STARTTLS), user name, password and
// the folder the mailboxes go under. Everything but the password is kept in
// the window's preferences for the next time; the password is kept only in
// the desktop's keyring, and only while "Remember password" is checked.
//
// Created with a parent and hidden, not deleted, when closed.
class ImapAccountDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImapAccountDialog(QWidget *parent = nullptr);

    // The account of the last accepted dialog, else the one in the
    // preferences (no host when they name none).
    const ImapDestination &destination() const { return m_destination; }
    // The account the preferences name, without asking the keyring (no host
    // when they name none or name one that cannot be used).
    static ImapDestination savedDestination();
    // Its password, held in memory only, until clearPassword().
    QString password() const;
    void clearPassword();

    // Fills the fields from the preferences and, when the password was
    // remembered, asks the keyring for it. Called before every showing.
    void loadPreferences();
    // True when the password of the account is to be kept in the keyring.
    bool remembersPassword() const;
    // Opens the dialog (window-modal, without waiting) for the password of
    // the account in the preferences: the field empty and focused, note
    // above the buttons (why it is asked for). finished() tells the answer.
    void askForPassword(const QString &note);

public slots:
    // Checks the fields; a field that is missing or wrong is named in a box
    // and gets the focus, and the dialog stays open. With "Remember password"
    // checked it closes once the keyring has kept the password; a keyring
    // that cannot is said in the dialog, under that box.
    void accept() override;

private:
    void buildForm();
    void fillFromPreferences();
    void securityChanged();
    void askKeyring();
    bool refuse(QWidget *field, const QString &text);
    void savePreferences() const;
    void keepPassword();
    std::optional<ImapDestination> destinationOfFields(QString *error) const;

    QLineEdit *m_server = nullptr;
    QSpinBox *m_port = nullptr;
    QComboBox *m_security = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_folder = nullptr;
    QCheckBox *m_remember = nullptr;
    QLabel *m_keyringNote = nullptr;
    QLabel *m_keepFailure = nullptr;
    QDialogButtonBox *m_buttons = nullptr;

    ImapDestination m_destination;
    int m_lastSecurity = 0;
};
