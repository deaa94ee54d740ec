#pragma once

#include <QString>

class QSslCertificate;
class QWidget;

// A server whose certificate cannot be verified (not signed by an authority
// the system trusts, made for another host, expired) never gets the
// password: the upload is refused. The box names the server, the reason and
// the certificate's SHA-256 fingerprint, which the user can compare with the
// one the mail provider publishes. It offers OK only; there is no "accept
// anyway". uploaded: the messages the server had confirmed before (a
// certificate that changed on a reconnect); they stay in the account.
QString UntrustedCertificateText(const QString &server, const QString &reason, uint uploaded = 0);
QString CertificateDetails(const QSslCertificate &certificate);
void RefuseUntrustedCertificate(QWidget *parent, const QString &server, const QString &reason,
    const QSslCertificate &certificate, uint uploaded = 0);
