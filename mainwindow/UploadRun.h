#pragma once

#include "ImapDestination.h"
#include "output/Destination.h"

#include <QString>

// One upload started from the window: the account it goes to, how the
// sheet names it, and the destination the run is given. The password goes
// into the destination and nowhere else; the writer uses the system's
// trusted authorities and verifies the server's name. What ended the upload
// comes with the run's report (ConversionReport::writeFailure).
class UploadRun
{
public:
    explicit UploadRun(const ImapDestination &account);

    const ImapDestination &account() const { return m_account; }
    // "anna@example.org on mail.example.org", and the folder when there is one:
    // how the sheet and the end-of-run texts name the destination.
    QString placeText() const;
    // The sheet's status line while it connects, and once the messages are counted.
    QString connectingText() const;
    QString uploadingText() const;

    // Where the run goes: the account with the password, which the run
    // holds until it ends. The writer stops at once, also in the middle of
    // a wait for the server, when the window's Stop sets AbortRequested.
    Destination destination(const QString &password) const;

private:
    ImapDestination m_account;
};
