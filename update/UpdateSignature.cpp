/*
 * Makes Ed25519 key pairs, signs data and checks a file's detached signature with libsodium. Keys
 * and signatures are raw bytes in QByteArrays; decodeKey and encodeKey convert keys from and to
 * base64 text. Functions that call libsodium first go through ready(), and those taking a key
 * check its length, since the library gets bare pointers. A key of the wrong length gives an empty
 * array or a false result.
 */
#include "UpdateSignature.h"

#include <QCoreApplication>
#include <QFile>

#include <sodium.h>

namespace {

// The result is kept from the first call, so a failed start stays failed for the whole process.
bool ready()
{
    // sodium_init() may be called again and again; 1 means it already ran.
    static const bool started = sodium_init() >= 0;
    return started;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

} // namespace

namespace UpdateSignature {

static_assert(PublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(SecretKeySize == crypto_sign_SECRETKEYBYTES);
static_assert(SignatureSize == crypto_sign_BYTES);

bool generateKeyPair(QByteArray *publicKey, QByteArray *secretKey)
{
    if (!ready())
        return false;
    QByteArray pub(PublicKeySize, '\0');
    QByteArray secret(SecretKeySize, '\0');
    crypto_sign_keypair(bytes(pub), bytes(secret));
    *publicKey = pub;
    *secretKey = secret;
    sodium_memzero(secret.data(), size_t(secret.size()));
    return true;
}

QByteArray publicKeyOf(const QByteArray &secretKey)
{
    if (secretKey.size() != SecretKeySize || !ready())
        return QByteArray();
    QByteArray pub(PublicKeySize, '\0');
    // A libsodium secret key is the 32-byte seed followed by the 32-byte public key, so this
    // copies the second half and computes nothing.
    crypto_sign_ed25519_sk_to_pk(bytes(pub), bytes(secretKey));
    return pub;
}

QByteArray sign(const QByteArray &data, const QByteArray &secretKey)
{
    if (secretKey.size() != SecretKeySize || !ready())
        return QByteArray();
    QByteArray signature(SignatureSize, '\0');
    crypto_sign_detached(bytes(signature), nullptr, bytes(data), size_t(data.size()), bytes(secretKey));
    return signature;
}

bool verifyFile(QFile &file, const QByteArray &signature, const QByteArray &publicKey, FileError *error)
{
    if (publicKey.size() != PublicKeySize || !ready())
        return FileError::fail(error,
            QCoreApplication::translate(
                "UpdateSignature", "No valid public key is set for checking updates."));
    if (signature.size() != SignatureSize)
        return FileError::fail(
            error, QCoreApplication::translate("UpdateSignature", "The update carries no valid signature."));
    // Mapping spares a second copy of the archive in memory; an empty file
    // cannot be mapped and is checked as the empty message it is.
    const qint64 size = file.size();
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    // A null pointer counts as a read failure only for a non-empty file; at size 0 it is expected.
    if (size > 0 && !data)
        return FileError::fail(error,
            QCoreApplication::translate("UpdateSignature", "The downloaded update could not be read."));
    static const unsigned char empty = 0;
    const int verdict = crypto_sign_verify_detached(
        bytes(signature), data ? data : &empty, static_cast<unsigned long long>(size), bytes(publicKey));
    if (data)
        file.unmap(const_cast<uchar *>(data));
    file.seek(0);
    if (verdict != 0)
        return FileError::fail(error,
            QCoreApplication::translate("UpdateSignature",
                "The signature of the update does not match: the download is damaged or "
                "does not come from the maker."));
    return true;
}

QByteArray decodeKey(const QByteArray &text, int size)
{
    // Without the abort option Qt would skip characters outside the alphabet and still return
    // something; trimming only allows blanks or a newline around the text.
    const auto decoded
        = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // A 32-byte public key is 44 characters of base64 and a 64-byte secret key 88, so passing one
    // for the other fails here.
    if (!decoded || decoded.decoded.size() != size)
        return QByteArray();
    return decoded.decoded;
}

QByteArray encodeKey(const QByteArray &key)
{
    return key.toBase64();
}

} // namespace UpdateSignature
