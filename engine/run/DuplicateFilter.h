#pragma once

#include "mime/MessagePieces.h"

#include <QByteArray>
#include <vector>

// Finds the copies of a message that a store holds more than once (Gmail
// keeps one per label and one in "All Mail"; older stores hold some twice
// under one number). Two copies are one message when they have the same
// Message-ID and the same bytes apart from the header fields that mail
// programs and stores add to each copy on their own (PerCopyFields). A
// message without a Message-ID is never taken for a copy.
//
// Memory stays flat: only a 128-bit digest and a number per message are
// kept, in one table of at most MaxSlots slots (48 MB). Once it holds
// RememberedLimit messages, later ones are no longer remembered: their copies
// are written (remembered() says how many were).
class DuplicateFilter
{
public:
    // The header fields left out of the comparison.
    static const char *const PerCopyFields[];
    static constexpr size_t MaxSlots = size_t(1) << 21;
    static constexpr size_t RememberedLimit = MaxSlots / 10 * 7;

    struct Key
    {
        quint64 high = 0;
        quint64 low = 0;
        bool isSet() const { return high != 0 || low != 0; }
        bool operator==(const Key &) const = default;
    };

    // The key of a message's text; not set when it has no Message-ID.
    static Key keyOf(const MessagePieces &text);

    // A copy of a message seen before: where the first one was (the number
    // given with it). Otherwise remembers this one with where, and -1.
    qint64 check(const Key &key, qint64 where);

    size_t remembered() const { return m_used; }
    // Messages that came when the table was full: not checked.
    quint64 notRemembered() const { return m_notRemembered; }

private:
    struct Slot
    {
        Key key;
        qint64 where = -1;
    };
    void grow();
    Slot &slotFor(const Key &key);

    std::vector<Slot> m_slots;
    size_t m_used = 0;
    quint64 m_notRemembered = 0;
};
