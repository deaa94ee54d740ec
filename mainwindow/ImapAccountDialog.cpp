#include "ImapAccountDialog.h"

#include "AccessibleNames.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "PasswordKeyring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace {

using Security = ImapDestination::Security;

// The preferences of the dialog, in the window's store; never the password.
const QString ServerKey = QStringLiteral("ImapAccount/Server");
const QString PortKey = QStringLiteral("ImapAccount/Port");
const QString SecurityKey = QStringLiteral("ImapAccount/Security"); // "tls" or "starttls"
const QString UserKey = QStringLiteral("ImapAccount/User");
const QString FolderKey = QStringLiteral("ImapAccount/Folder");
const QString RememberKey = QStringLiteral("ImapAccount/RememberPassword");

quint16 usualPort(Security security)
{
    return security == Security::Tls ? ImapDestination::TlsPort : ImapDestination::StartTlsPort;
}

// A field with its label; the label's text, without its mnemonic, is what a
// screen reader says the field is.
template <typename Field>
Field *addRow(QFormLayout *form, const QString &label, Field *field, const QString &name)
{
    auto *shown = new QLabel(label);
    shown->setBuddy(field);
    field->setObjectName(name);
    field->setAccessibleName(QString(label).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    form->addRow(shown, field);
    return field;
}

} // namespace

ImapAccountDialog::ImapAccountDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("IMAP Account"));
    setObjectName(QStringLiteral("ImapAccountDialog"));
    // "Security" is the combo box's name, "TLS" its value.
    InstallAccessibleNames();
    buildForm();
    loadPreferences();
}

void ImapAccountDialog::buildForm()
{
    auto *intro
        = new QLabel(tr("Mailferry uploads the mailboxes to this account, below the folder you name."));
    intro->setWordWrap(true);
    auto *form = new QFormLayout;
    m_server = addRow(form, tr("&Server:"), new QLineEdit, QStringLiteral("serverEdit"));
    m_server->setPlaceholderText(tr("mail.example.org"));
    // Room for a long server name; the other fields follow in the form.
    m_server->setMinimumWidth(m_server->fontMetrics().averageCharWidth() * 36);
    m_security = addRow(form, tr("S&ecurity:"), new QComboBox, QStringLiteral("securityBox"));
    m_security->addItem(tr("TLS"), int(Security::Tls));
    m_security->addItem(tr("STARTTLS"), int(Security::StartTls));
    m_port = addRow(form, tr("&Port:"), new QSpinBox, QStringLiteral("portBox"));
    m_port->setRange(1, 65535);
    // The field inside the spin box is what a screen reader lands on.
    for (QLineEdit *inside : m_port->findChildren<QLineEdit *>())
        inside->setAccessibleName(m_port->accessibleName());
    m_user = addRow(form, tr("&User name:"), new QLineEdit, QStringLiteral("userEdit"));
    m_password = addRow(form, tr("Pass&word:"), new QLineEdit, QStringLiteral("passwordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    m_folder = addRow(form, tr("Put the mail &under:"), new QLineEdit, QStringLiteral("folderEdit"));
    m_folder->setPlaceholderText(tr("the top level, or for example Archive/Apple Mail"));
    // Wide enough for its grey hint, frame and margins included; the form's
    // fields share this width.
    QStyleOptionFrame frame;
    frame.initFrom(m_folder);
    m_folder->setMinimumWidth(
        m_folder->style()
            ->sizeFromContents(QStyle::CT_LineEdit, &frame,
                QSize(m_folder->fontMetrics().horizontalAdvance(m_folder->placeholderText()) + 8,
                    m_folder->fontMetrics().height()),
                m_folder)
            .width());
    m_remember = new QCheckBox(tr("&Remember password in the keyring"));
    m_remember->setObjectName(QStringLiteral("rememberBox"));
    m_remember->setAccessibleName(tr("Remember password in the keyring"));
    form->addRow(QString(), m_remember);
    // Why the keyring could not keep the password, right under the choice it
    // concerns; shown only then.
    m_keepFailure = new QLabel;
    m_keepFailure->setObjectName(QStringLiteral("keyringFailure"));
    m_keepFailure->setWordWrap(true);
    m_keepFailure->setTextFormat(Qt::PlainText);
    m_keepFailure->hide();
    form->addRow(QString(), m_keepFailure);

    m_keyringNote = new QLabel;
    m_keyringNote->setObjectName(QStringLiteral("keyringNote"));
    m_keyringNote->setWordWrap(true);
    m_keyringNote->hide();

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("Use This Account"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &ImapAccountDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &ImapAccountDialog::reject);
    connect(m_security, &QComboBox::currentIndexChanged, this, &ImapAccountDialog::securityChanged);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_keyringNote);
    layout->addWidget(m_buttons);
    // A fixed size, as every window of the program has, fitted to the texts
    // at whatever scale the desktop uses.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The port follows the security while it is the usual one of the other.
void ImapAccountDialog::securityChanged()
{
    const auto before = Security(m_security->itemData(m_lastSecurity).toInt());
    const auto now = Security(m_security->currentData().toInt());
    if (m_port->value() == usualPort(before))
        m_port->setValue(usualPort(now));
    m_lastSecurity = m_security->currentIndex();
}

void ImapAccountDialog::loadPreferences()
{
    fillFromPreferences();
    if (m_remember->isChecked())
        askKeyring();
}

bool ImapAccountDialog::remembersPassword() const
{
    return m_remember->isChecked();
}

void ImapAccountDialog::askForPassword(const QString &note)
{
    fillFromPreferences();
    m_keyringNote->setText(note);
    m_keyringNote->setVisible(!note.isEmpty());
    open();
    // The first field the account still needs; the password once the account is known.
    for (QLineEdit *field : { m_server, m_user, m_password }) {
        if (field->text().isEmpty()) {
            field->setFocus();
            break;
        }
    }
}

ImapDestination ImapAccountDialog::savedDestination()
{
    const std::unique_ptr<QSettings> preferences = WindowPreferences();
    const bool startTls = preferences->value(SecurityKey).toString() == QLatin1String("starttls");
    const Security security = startTls ? Security::StartTls : Security::Tls;
    const int port = preferences->value(PortKey).toInt();
    return ImapDestination::fromFields(security, preferences->value(ServerKey).toString(),
        port >= 1 && port <= 65535 ? quint16(port) : usualPort(security),
        preferences->value(UserKey).toString(), preferences->value(FolderKey).toString(), nullptr)
        .value_or(ImapDestination {});
}

void ImapAccountDialog::fillFromPreferences()
{
    const std::unique_ptr<QSettings> preferences = WindowPreferences();
    m_server->setText(preferences->value(ServerKey).toString());
    const bool startTls = preferences->value(SecurityKey).toString() == QLatin1String("starttls");
    m_security->blockSignals(true);
    m_security->setCurrentIndex(startTls ? 1 : 0);
    m_security->blockSignals(false);
    m_lastSecurity = m_security->currentIndex();
    const int port = preferences->value(PortKey).toInt();
    m_port->setValue(
        port >= 1 && port <= 65535 ? port : usualPort(startTls ? Security::StartTls : Security::Tls));
    m_user->setText(preferences->value(UserKey).toString());
    m_folder->setText(preferences->value(FolderKey).toString());
    m_remember->setChecked(preferences->value(RememberKey, false).toBool());
    m_password->clear();
    m_keyringNote->hide();
    m_keepFailure->hide();
    m_server->setFocus();
    m_destination = destinationOfFields(nullptr).value_or(ImapDestination {});
}

// The keyring answers later; its password fills the field only while the
// field is empty and the fields still name the same account.
void ImapAccountDialog::askKeyring()
{
    const std::optional<ImapDestination> asked = destinationOfFields(nullptr);
    if (!asked)
        return;
    const QString account = asked->accountKey();
    PasswordKeyring::instance().read(
        account, this, [this, account](std::optional<QString> password, const QString &error) {
            const std::optional<ImapDestination> now = destinationOfFields(nullptr);
            if (!now || now->accountKey() != account)
                return;
            if (!error.isEmpty()) {
                m_keyringNote->setText(tr("The remembered password could not be read: %1").arg(error));
                m_keyringNote->show();
            } else if (password && m_password->text().isEmpty()) {
                m_password->setText(*password);
            }
        });
}

std::optional<ImapDestination> ImapAccountDialog::destinationOfFields(QString *error) const
{
    return ImapDestination::fromFields(Security(m_security->currentData().toInt()), m_server->text(),
        quint16(m_port->value()), m_user->text(), m_folder->text(), error);
}

bool ImapAccountDialog::refuse(QWidget *field, const QString &text)
{
    MessageBox::show(this, QMessageBox::Warning, windowTitle(), text);
    field->setFocus();
    return false;
}

void ImapAccountDialog::accept()
{
    if (m_server->text().trimmed().isEmpty()) {
        refuse(m_server, tr("Enter the name of the mail server."));
        return;
    }
    if (m_user->text().isEmpty()) {
        refuse(m_user, tr("Enter the user name of the account."));
        return;
    }
    if (m_password->text().isEmpty()) {
        refuse(m_password, tr("Enter the password of the account."));
        return;
    }
    QString error;
    const std::optional<ImapDestination> destination = destinationOfFields(&error);
    if (!destination) {
        const bool aboutFolder = error.contains(QLatin1String("folder"));
        refuse(aboutFolder ? m_folder : m_server,
            tr("This account cannot be used: %1.")
                .arg(error.replace(QLatin1String("\""), QStringLiteral("“"))));
        return;
    }
    m_destination = *destination;
    keepPassword();
}

void ImapAccountDialog::savePreferences() const
{
    const std::unique_ptr<QSettings> preferences = WindowPreferences();
    preferences->setValue(ServerKey, m_server->text().trimmed());
    preferences->setValue(PortKey, m_port->value());
    preferences->setValue(SecurityKey,
        m_destination.security == Security::StartTls ? QStringLiteral("starttls") : QStringLiteral("tls"));
    preferences->setValue(UserKey, m_user->text());
    preferences->setValue(FolderKey, m_folder->text());
    preferences->setValue(RememberKey, m_remember->isChecked());
}

// Remembered in the keyring, or forgotten there when the box is cleared;
// the dialog closes once the keyring has answered. A keyring that cannot
// keep it is said under the box, which is cleared, and the dialog stays
// open: OK then goes on with the password for this upload only.
void ImapAccountDialog::keepPassword()
{
    PasswordKeyring &keyring = PasswordKeyring::instance();
    const QString account = m_destination.accountKey();
    if (!m_remember->isChecked()) {
        savePreferences();
        keyring.remove(account, this, [](const QString &) {});
        QDialog::accept();
        return;
    }
    QPushButton *ok = m_buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    keyring.store(account, m_password->text(), this, [this, ok](const QString &error) {
        ok->setEnabled(true);
        if (error.isEmpty()) {
            savePreferences();
            QDialog::accept();
            return;
        }
        m_remember->setChecked(false);
        m_keepFailure->setText(tr("The password could not be kept in the keyring: %1").arg(error));
        m_keepFailure->show();
        ok->setFocus();
    });
}

QString ImapAccountDialog::password() const
{
    return m_password->text();
}

void ImapAccountDialog::clearPassword()
{
    m_password->clear();
}
