#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <vector>

// A pattern over the mailbox paths the store overview shows
// ("Mailboxes/Work", "anna@example.com/INBOX"):
//   *    any characters within one level (never "/")
//   **   any characters across levels ("/" too), none included; "a/**/b"
//        also matches "a/b", and "a/**" matches "a" itself and all below it
//   \c   the character c itself ("\*" is a star in a name)
// Everything else matches itself, case and all: mailbox names are bytes.
//
// A pattern is read once into a small automaton, and a path is matched in
// one pass over it: at most the pattern's length times the path's steps,
// whatever the stars, so that no pattern on the command line can hold a run.
class MailboxPattern
{
public:
    explicit MailboxPattern(QByteArrayView pattern);
    bool matches(QByteArrayView path) const;

private:
    enum class Kind : char { Byte, WithinLevel, AcrossLevels, AcrossLevelsOrSlash };
    struct Step
    {
        Kind kind;
        char byte; // for Byte
    };

    void readSteps(QByteArrayView pattern);
    void dropRepeatedLevels();

    std::vector<Step> m_steps;
    // The states a path may end in: after the last step, and, for each
    // "/**" the pattern ends in, before that slash ("a/**" is "a" too).
    std::vector<qsizetype> m_ends;
    qsizetype m_shortest = 0; // bytes any matching path holds at least
};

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
    // Each of these reads the patterns anew; MailboxChoiceMatcher reads them once
    // for many mailboxes.
    bool chooses(QByteArrayView mailbox) const;
    // The patterns of either list that match none of these mailboxes (a
    // typing mistake, most likely), each once.
    QList<QByteArray> unmatched(const QList<QByteArray> &mailboxes) const;
};

// A choice with its patterns read, for asking about many mailboxes.
class MailboxChoiceMatcher
{
public:
    explicit MailboxChoiceMatcher(const MailboxChoice &choice);
    bool chooses(QByteArrayView mailbox) const;

private:
    std::vector<MailboxPattern> m_only;
    std::vector<MailboxPattern> m_except;
};
