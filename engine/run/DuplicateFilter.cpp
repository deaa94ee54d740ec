#include "run/DuplicateFilter.h"

#include "mime/MessageHeader.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstring>
#include <utility>

// Fields a copy gets where it is kept, not from its sender: read and flag
// state written by mail programs into the message (mbox tools, Thunderbird,
// IMAP servers' exports) and Gmail's labels and thread number.
const char *const DuplicateFilter::PerCopyFields[]
    = { "Status", "X-Status", "X-Keywords", "X-UID", "X-IMAP", "X-IMAPbase", "X-Mozilla-Status",
          "X-Mozilla-Status2", "X-Mozilla-Keys", "X-Gmail-Labels", "X-GM-THRID", nullptr };

DuplicateFilter::Key DuplicateFilter::keyOf(const MessagePieces &text)
{
    const MessageHeader header(text);
    const QByteArray id = header.value("Message-ID");
    if (id.isEmpty())
        return {};
    std::vector<std::pair<qsizetype, qsizetype>> skipped;
    for (const char *const *field = PerCopyFields; *field; ++field) {
        for (const auto &range : header.lines(*field))
            skipped.push_back(range);
    }
    std::sort(skipped.begin(), skipped.end());

    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(id);
    hash.addData(QByteArrayView("\0", 1));
    qsizetype at = 0; // of the piece in the text
    auto skip = skipped.cbegin();
    for (const QByteArrayView piece : text.pieces()) {
        qsizetype from = 0;
        while (from < piece.size()) {
            while (skip != skipped.cend() && skip->second <= at + from)
                ++skip;
            if (skip == skipped.cend() || skip->first >= at + piece.size()) {
                hash.addData(piece.sliced(from));
                break;
            }
            if (skip->first > at + from)
                hash.addData(piece.sliced(from, skip->first - at - from));
            from = std::min(piece.size(), skip->second - at);
        }
        at += piece.size();
    }
    const QByteArray digest = hash.result();
    Key key;
    std::memcpy(&key.high, digest.constData(), 8);
    std::memcpy(&key.low, digest.constData() + 8, 8);
    if (!key.isSet())
        key.low = 1; // the one key that stands for "none"
    return key;
}

qint64 DuplicateFilter::check(const Key &key, qint64 where)
{
    if (!key.isSet())
        return -1;
    if (m_slots.empty() || (m_used + 1) * 10 > m_slots.size() * 7)
        grow();
    Slot &slot = slotFor(key);
    if (slot.key.isSet())
        return slot.where;
    if (m_used >= RememberedLimit) {
        ++m_notRemembered;
        return -1;
    }
    slot = { key, where };
    ++m_used;
    return -1;
}

void DuplicateFilter::grow()
{
    if (m_slots.size() >= MaxSlots)
        return;
    const size_t size = std::max<size_t>(1024, m_slots.size() * 2);
    const std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(size));
    for (const Slot &slot : old) {
        if (slot.key.isSet())
            slotFor(slot.key) = slot;
    }
}

DuplicateFilter::Slot &DuplicateFilter::slotFor(const Key &key)
{
    // The digest is uniform already: its bits are the position.
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t(key.low) & mask;; i = (i + 1) & mask) {
        if (!m_slots[i].key.isSet() || m_slots[i].key == key)
            return m_slots[i];
    }
}
