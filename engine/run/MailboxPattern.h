#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// A pattern over the mailbox paths the store overview shows
// ("Mailboxes/Work", "anna@example.com/INBOX"):
//   *    any characters within one level (never "/")
//   **   any characters across levels ("/" too), none included; "a/**/b"
//        also matches "a/b", and "a/**" matches "a" itself and all below it
//   \c   the character c itself ("\*" is a star in a name)
// Everything else matches itself, case and all: mailbox names are bytes.
bool MatchesMailboxPattern(QByteArrayView pattern, QByteArrayView path);
// The pattern that matches this one path and nothing else: its stars and
// backslashes escaped. A choice made mailbox by mailbox (the application's
// tree) is kept as such patterns.
QByteArray LiteralMailboxPattern(QByteArrayView path);

// Which mailboxes a run converts: those that match an "only" pattern (all,
// when there is none) and no "except" pattern.
struct MailboxChoice
{
    QList<QByteArray> only;
    QList<QByteArray> except;

    bool isEverything() const { return only.isEmpty() && except.isEmpty(); }
    bool chooses(QByteArrayView mailbox) const;
    // The patterns of either list that match none of these mailboxes (a
    // typing mistake, most likely), each once.
    QList<QByteArray> unmatched(const QList<QByteArray> &mailboxes) const;
};
