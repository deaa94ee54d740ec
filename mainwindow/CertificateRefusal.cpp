#include "CertificateRefusal.h"

#include "MessageBox.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocale>
#include <QSslCertificate>

namespace {

struct CertificateText
{
    Q_DECLARE_TR_FUNCTIONS(CertificateRefusal)
};

QString firstOr(const QStringList &values, const QString &otherwise)
{
    return values.isEmpty() || values.constFirst().isEmpty() ? otherwise : values.constFirst();
}

} // namespace

QString UntrustedCertificateText(const QString &server, const QString &reason, uint uploaded)
{
    const QString refused
        = CertificateText::tr("The certificate of %1 could not be verified: %2").arg(server, reason);
    if (uploaded == 0)
        return refused + QStringLiteral("\n\n")
            + CertificateText::tr("Mailferry did not send the password and uploaded nothing.");
    return refused + QStringLiteral("\n\n")
        + CertificateText::tr("Mailferry did not send the password to it. %1 messages had been uploaded "
                              "before; they stay in the account.")
              .arg(uploaded);
}

QString CertificateDetails(const QSslCertificate &certificate)
{
    // Two lines of 16 pairs: the 32 pairs on one line are wider than a small
    // screen at twice the scale.
    QByteArray fingerprint = certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper();
    if (fingerprint.size() > 48)
        fingerprint[47] = '\n';
    const QString unknown = CertificateText::tr("(not named)");
    return CertificateText::tr("Issued to: %1\nIssued by: %2\nValid until: %3\nSHA-256 fingerprint:\n%4")
        .arg(firstOr(certificate.subjectInfo(QSslCertificate::CommonName), unknown),
            firstOr(certificate.issuerInfo(QSslCertificate::CommonName), unknown),
            QLocale().toString(certificate.expiryDate(), QLocale::ShortFormat),
            QString::fromLatin1(fingerprint));
}

void RefuseUntrustedCertificate(QWidget *parent, const QString &server, const QString &reason,
    const QSslCertificate &certificate, uint uploaded)
{
    MessageBox::show(parent, QMessageBox::Critical, CertificateText::tr("Certificate Not Trusted"),
        UntrustedCertificateText(server, reason, uploaded), QMessageBox::Ok, QMessageBox::Ok,
        CertificateDetails(certificate));
}
