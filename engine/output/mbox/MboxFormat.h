#pragma once

#include "mime/StoredProperties.h"

#include <QByteArray>
#include <QByteArrayView>

// The pieces of standard mbox files (the mboxrd variant): a "From " line
// before each message, read and flag state in Status and X-Status lines, and
// quoting that un-quoting takes back exactly.

// "From sender Thu Jan  1 00:00:00 1970\n": the date in asctime form, UTC;
// times before year 1 or after 9999 show as the first or last second.
QByteArray MboxFromLine(const QByteArray &sender, qint64 secondsSince1970);

// "Status: RO\n" for a read message, "Status: O\n" for one not yet read, then
// "X-Status: " with A answered, F flagged, T draft, D deleted, when any is set.
QByteArray MboxStatusLines(const MessageFlags &flags);
