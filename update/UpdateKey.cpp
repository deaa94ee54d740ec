#include "UpdateKey.h"

#include "UpdateSignature.h"

// Only the public half lives here. The maker keeps the secret half offline,
// outside this repository, and signs each release with mailferry-release.
const char DefaultUpdatePublicKey[] = "70G9lXX9y7fyOk3rx0qfz+z1nEPjatXXL5pohIwZ3ro=";

QByteArray UpdatePublicKey()
{
    const char *variable = "MAILFERRY_UPDATE_KEY";
    const QByteArray text = qEnvironmentVariableIsSet(variable) ? qgetenv(variable) : DefaultUpdatePublicKey;
    return UpdateSignature::decodeKey(text, UpdateSignature::PublicKeySize);
}
