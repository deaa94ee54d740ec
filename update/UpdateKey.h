#pragma once

#include <QByteArray>

// The maker's public key that every update archive must be signed for.
// Built in, and replaced as a whole by the environment variable
// MAILFERRY_UPDATE_KEY (base64, as "mailferry-release keygen" prints it) for
// administrators who publish their own builds, and for tests.
extern const char DefaultUpdatePublicKey[];

// The 32 key bytes in force. Empty when MAILFERRY_UPDATE_KEY is set but is
// not a valid key: then no update verifies, rather than silently falling back.
QByteArray UpdatePublicKey();
