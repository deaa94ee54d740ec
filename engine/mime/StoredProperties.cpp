/*
 * Picks six single bits out of the stored flags integer; the other bits have no effect on the
 * result.
 */
#include "mime/StoredProperties.h"

MessageFlags DecodeFlags(quint64 flags)
{
    auto bit = [flags](int n) { return (flags >> n & 1) != 0; };
    MessageFlags decoded;
    decoded.read = bit(0);
    decoded.deleted = bit(1);
    decoded.answered = bit(2);
    decoded.flagged = bit(4);
    decoded.draft = bit(6);
    decoded.forwarded = bit(8);
    return decoded;
}
