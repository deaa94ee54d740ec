#include "run/MailboxPattern.h"

#include <algorithm>

namespace {

// "a/**" also matches "a": a pattern ending in "/**" whose slash is no
// escaped one.
bool endsInWholeFolder(QByteArrayView pattern)
{
    return pattern.endsWith("/**") && !pattern.chopped(3).endsWith('\\');
}

} // namespace

MailboxPattern::MailboxPattern(QByteArrayView pattern)
{
    // "a/**/**" is "a/**": whatever the second "/**" adds, the first already
    // matches; "a" itself both hold.
    while (pattern.endsWith("/**/**") && !pattern.chopped(6).endsWith('\\'))
        pattern.chop(3);
    readSteps(pattern);
    m_ends.push_back(qsizetype(m_steps.size()));
    // Each "/**" at the end is two steps: the slash and the stars.
    for (QByteArrayView rest = pattern; endsInWholeFolder(rest); rest.chop(3))
        m_ends.push_back(m_ends.back() - 2);
    dropRepeatedLevels();
    // A matching path holds every byte step but the slashes it may pass over.
    m_shortest = -qsizetype(m_ends.size() - 1);
    for (const Step &step : m_steps)
        m_shortest += step.kind == Kind::Byte ? 1 : step.kind == Kind::AcrossLevelsOrSlash ? -1 : 0;
}

void MailboxPattern::readSteps(QByteArrayView pattern)
{
    for (qsizetype p = 0; p < pattern.size();) {
        if (pattern[p] != '*') {
            const bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
            m_steps.push_back({ Kind::Byte, pattern[escaped ? p + 1 : p] });
            p += escaped ? 2 : 1;
            continue;
        }
        // A run of stars is one step: "*" within a level; two or more across
        // levels, as "**" then "*" and so on would be. Only a run of exactly
        // two between slashes ("a/**/b") may also stand for no level at all.
        qsizetype end = p;
        while (end < pattern.size() && pattern[end] == '*')
            ++end;
        Kind kind = end - p == 1 ? Kind::WithinLevel : Kind::AcrossLevels;
        if (end - p == 2 && p > 0 && pattern[p - 1] == '/' && end < pattern.size() && pattern[end] == '/')
            kind = Kind::AcrossLevelsOrSlash;
        m_steps.push_back({ kind, 0 });
        p = end;
    }
}

void MailboxPattern::dropRepeatedLevels()
{
    // "**/**/" matches what "**/" matches, as the second "**/" may stand for
    // nothing and the first takes whatever it would take: such a repeat
    // before the ends goes, so that "**/" said 4,000 times costs as little
    // as once.
    const auto isSlash = [](const Step &step) { return step.kind == Kind::Byte && step.byte == '/'; };
    const auto crosses = [](const Step &step) {
        return step.kind == Kind::AcrossLevels || step.kind == Kind::AcrossLevelsOrSlash;
    };
    const qsizetype firstEnd = m_ends.back();
    std::vector<Step> kept;
    kept.reserve(m_steps.size());
    for (qsizetype i = 0; i < qsizetype(m_steps.size()); ++i) {
        kept.push_back(m_steps[size_t(i)]);
        const size_t n = kept.size();
        if (i < firstEnd && n >= 4 && crosses(kept[n - 4]) && isSlash(kept[n - 3])
            && kept[n - 2].kind == Kind::AcrossLevelsOrSlash && isSlash(kept[n - 1])) {
            kept.resize(n - 2);
        }
    }
    const qsizetype dropped = qsizetype(m_steps.size() - kept.size());
    for (qsizetype &end : m_ends)
        end -= dropped;
    m_steps = std::move(kept);
}

bool MailboxPattern::matches(QByteArrayView path) const
{
    if (path.size() < m_shortest)
        return false;
    const qsizetype count = qsizetype(m_steps.size());
    // The states are the positions between steps; a step only ever leads to
    // a later state or stays, so everything below the first live state is
    // dead for good.
    std::vector<char> live(size_t(count + 1), 0);
    std::vector<char> next(size_t(count + 1), 0);
    qsizetype first = 0;
    // A state reached from before it (not by a star that goes on matching):
    // "**" between slashes may stand for no level there, and the slash after
    // it is passed over ("a/**/b" is "a/b" too).
    // Entered is marked apart from live, so that each such chain is followed
    // once a byte.
    constexpr char Live = 1;
    constexpr char Entered = 2;
    const auto enter = [this, count](std::vector<char> &states, qsizetype state) {
        while (states[size_t(state)] != Entered) {
            states[size_t(state)] = Entered;
            if (state == count || m_steps[size_t(state)].kind != Kind::AcrossLevelsOrSlash)
                break;
            state += 2;
        }
    };
    // Stars match nothing too: a live star makes the state after it live.
    const auto spread = [this, count, &enter](std::vector<char> &states, qsizetype from) {
        for (qsizetype i = from; i < count; ++i) {
            if (states[size_t(i)] && m_steps[size_t(i)].kind != Kind::Byte)
                enter(states, i + 1);
        }
    };
    enter(live, 0);
    spread(live, 0);
    for (const char byte : path) {
        std::fill(next.begin() + first, next.end(), 0);
        qsizetype firstNext = -1;
        for (qsizetype i = first; i < count; ++i) {
            if (!live[size_t(i)])
                continue;
            const Step &step = m_steps[size_t(i)];
            if (step.kind == Kind::Byte) {
                if (step.byte != byte)
                    continue;
                enter(next, i + 1);
                firstNext = firstNext < 0 ? i + 1 : firstNext;
            } else if (step.kind != Kind::WithinLevel || byte != '/') {
                next[size_t(i)] = std::max(next[size_t(i)], Live);
                firstNext = firstNext < 0 ? i : firstNext;
            }
        }
        if (firstNext < 0)
            return false;
        first = firstNext;
        spread(next, first);
        live.swap(next);
    }
    return std::any_of(m_ends.begin(), m_ends.end(), [&live](qsizetype end) { return live[size_t(end)]; });
}

bool MatchesMailboxPattern(QByteArrayView pattern, QByteArrayView path)
{
    return MailboxPattern(pattern).matches(path);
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
    return MailboxChoiceMatcher(*this).chooses(mailbox);
}

QList<QByteArray> MailboxChoice::unmatched(const QList<QByteArray> &mailboxes) const
{
    QList<QByteArray> missing;
    for (const QList<QByteArray> *patterns : { &only, &except }) {
        for (const QByteArray &text : *patterns) {
            if (missing.contains(text))
                continue;
            const MailboxPattern pattern(text);
            if (std::none_of(mailboxes.begin(), mailboxes.end(),
                    [&pattern](const QByteArray &mailbox) { return pattern.matches(mailbox); }))
                missing.append(text);
        }
    }
    return missing;
}

MailboxChoiceMatcher::MailboxChoiceMatcher(const MailboxChoice &choice)
{
    for (const QByteArray &pattern : choice.only)
        m_only.emplace_back(pattern);
    for (const QByteArray &pattern : choice.except)
        m_except.emplace_back(pattern);
}

bool MailboxChoiceMatcher::chooses(QByteArrayView mailbox) const
{
    const auto matches = [mailbox](const MailboxPattern &pattern) { return pattern.matches(mailbox); };
    return (m_only.empty() || std::any_of(m_only.begin(), m_only.end(), matches))
        && std::none_of(m_except.begin(), m_except.end(), matches);
}
