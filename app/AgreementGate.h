#pragma once

#include <QString>

// The end-user agreement is accepted once per machine; a marker file under
// /var/tmp remembers it for every user.

// "/var/tmp/MailferryAgreementFile" (the folder is Platform::SharedTempFolder),
// unless a test has put it elsewhere; an empty path restores that.
QString AgreementMarkerPath();
void SetAgreementMarkerPathForTesting(const QString &path);

// True when the marker's first line is exactly "Agree".
bool UserHasAgreed();

// Writes the marker anew ("Agree" and CR LF). A failure only means the
// agreement is asked for again at the next start.
bool RecordAgreement();

// Shows the agreement unless it has been accepted. False when the user
// declined or closed it: the program then ends.
bool PassAgreementGate();
