#pragma once

#include <QtGlobal>

// The inner loop of base64 for attachments: groups of three bytes become
// four characters, and a line ends ("\n") before a group that would make it
// longer than 76 characters. column is the length of the line in hand, on
// entry and on return; the output needs room for groups * 4 characters and
// the line ends. Returns the end of what was written. Whole lines go sixteen
// characters at a time where the processor can.
char *EncodeBase64Groups(const unsigned char *in, qsizetype groups, char *out, int &column);

// The alphabet of RFC 4648, for the characters of a last, padded group.
inline constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr int Base64LineLength = 76;
