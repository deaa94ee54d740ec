#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

// The state Apple Mail keeps for a message, from the "flags" integer of the
// property list after it: bit 0 read, 1 deleted, 2 answered, 4 flagged,
// 6 draft, 8 forwarded.
struct MessageFlags
{
    bool read = false;
    bool deleted = false;
    bool answered = false;
    bool flagged = false;
    bool draft = false;
    bool forwarded = false;

    bool operator==(const MessageFlags &) const = default;
};

MessageFlags DecodeFlags(quint64 flags);

// The state of a message that the store keeps beside it: nothing of it is
// needed to convert a message, so a missing value is no error.
struct StoredProperties
{
    std::optional<quint64> flags;
    std::optional<qint64> dateReceived; // seconds since 1970, UTC

    MessageFlags decodedFlags() const { return flags ? DecodeFlags(*flags) : MessageFlags(); }
};
