#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QString>

class QFile;

// Detached Ed25519 signatures over a whole update archive. The maker signs
// "Mailferry.zip" with the secret key; the program holds only the public key.
namespace UpdateSignature {

constexpr int PublicKeySize = 32;
constexpr int SecretKeySize = 64;
constexpr int SignatureSize = 64;

// Makes a new key pair. False only when the crypto library cannot start.
bool generateKeyPair(QByteArray *publicKey, QByteArray *secretKey);

// The public half that is stored inside a secret key.
QByteArray publicKeyOf(const QByteArray &secretKey);

// Signs every byte of data; empty when the key has the wrong size.
QByteArray sign(const QByteArray &data, const QByteArray &secretKey);

// True when signature is a valid signature of every byte of the file's
// contents by the holder of publicKey. The file must be open for reading;
// its position is left at 0. On failure *error says why.
bool verifyFile(QFile &file, const QByteArray &signature, const QByteArray &publicKey, FileError *error);

// Keys travel as base64 text: the public key in MAILFERRY_UPDATE_KEY and in
// the program, the secret key in the maker's key file. Empty on bad input.
QByteArray decodeKey(const QByteArray &text, int size);
QByteArray encodeKey(const QByteArray &key);

} // namespace UpdateSignature
