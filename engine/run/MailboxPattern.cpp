#include "run/MailboxPattern.h"

#include <vector>

namespace {

// Matches pattern[p..] against path[s..]. Every (p, s) that failed is
// remembered, so that a pattern of many stars costs at most
// pattern x path steps, not exponentially many.
class Matcher
{
public:
    Matcher(QByteArrayView pattern, QByteArrayView path)
        : m_pattern(pattern)
        , m_path(path)
        , m_failed(size_t((pattern.size() + 1) * (path.size() + 1)), false)
    { }

    bool from(qsizetype p, qsizetype s)
    {
        const size_t at = size_t(p * (m_path.size() + 1) + s);
        if (m_failed[at])
            return false;
        const bool matched = step(p, s);
        m_failed[at] = !matched;
        return matched;
    }

private:
    bool step(qsizetype p, qsizetype s)
    {
        if (p == m_pattern.size())
            return s == m_path.size();
        const char c = m_pattern[p];
        if (c == '*') {
            const bool across = p + 1 < m_pattern.size() && m_pattern[p + 1] == '*';
            const qsizetype next = p + (across ? 2 : 1);
            // "a/**/b" matches "a/b".
            if (across && p > 0 && m_pattern[p - 1] == '/' && next < m_pattern.size()
                && m_pattern[next] == '/' && from(next + 1, s))
                return true;
            for (qsizetype at = s;; ++at) {
                if (from(next, at))
                    return true;
                if (at == m_path.size() || (!across && m_path[at] == '/'))
                    return false;
            }
        }
        const qsizetype literal = c == '\\' && p + 1 < m_pattern.size() ? p + 1 : p;
        return s < m_path.size() && m_path[s] == m_pattern[literal] && from(literal + 1, s + 1);
    }

    QByteArrayView m_pattern;
    QByteArrayView m_path;
    std::vector<bool> m_failed;
};

// "a/**" matches "a" too: the level itself and everything below it.
bool matchesWholeFolder(QByteArrayView pattern, QByteArrayView path)
{
    if (!pattern.endsWith("/**"))
        return false;
    const QByteArrayView folder = pattern.chopped(3);
    return !folder.endsWith('\\') && MatchesMailboxPattern(folder, path);
}

} // namespace

bool MatchesMailboxPattern(QByteArrayView pattern, QByteArrayView path)
{
    return Matcher(pattern, path).from(0, 0) || matchesWholeFolder(pattern, path);
}

QByteArray LiteralMailboxPattern(QByteArrayView path)
{
    QByteArray pattern;
    pattern.reserve(path.size());
    for (const char c : path) {
        if (c == '*' || c == '\\')
            pattern.append('\\');
        pattern.append(c);
    }
    return pattern;
}

bool MailboxChoice::chooses(QByteArrayView mailbox) const
{
    bool chosen = only.isEmpty();
    for (const QByteArray &pattern : only)
        chosen = chosen || MatchesMailboxPattern(pattern, mailbox);
    for (const QByteArray &pattern : except) {
        if (chosen && MatchesMailboxPattern(pattern, mailbox))
            chosen = false;
    }
    return chosen;
}

QList<QByteArray> MailboxChoice::unmatched(const QList<QByteArray> &mailboxes) const
{
    QList<QByteArray> missing;
    for (const QList<QByteArray> *patterns : { &only, &except }) {
        for (const QByteArray &pattern : *patterns) {
            bool found = false;
            for (const QByteArray &mailbox : mailboxes)
                found = found || MatchesMailboxPattern(pattern, mailbox);
            if (!found && !missing.contains(pattern))
                missing.append(pattern);
        }
    }
    return missing;
}
