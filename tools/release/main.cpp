// mailferry-release: the maker's side of signed updates.
//
//   mailferry-release keygen KEYFILE
//   mailferry-release pack BUNDLE [VERSION] KEYFILE OUTDIR

#include "CheckedFile.h"
#include "SelfUpdate.h"
#include "UpdateArchive.h"
#include "UpdateSignature.h"
#include "UpdateState.h"
#include "ZipPacker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char SignatureSuffix[] = ".sig";

int failure(const QString &text)
{
    QTextStream(stderr) << "mailferry-release: " << text << Qt::endl;
    return 1;
}

int usage()
{
    QTextStream(stderr) << "usage: mailferry-release keygen KEYFILE\n"
                           "       mailferry-release pack BUNDLE [VERSION] KEYFILE OUTDIR\n";
    return 2;
}

// The secret key file is created new, readable by its owner only: an existing
// key is never overwritten, for every installed copy trusts it.
int keygen(const QString &keyFile)
{
    QByteArray publicKey, secretKey;
    if (!UpdateSignature::generateKeyPair(&publicKey, &secretKey))
        return failure(QStringLiteral("the crypto library could not start"));
    const QByteArray path = QFile::encodeName(keyFile);
    FileError error;
    const int fd = FileIO::createFresh(path, O_WRONLY, 0600, &error);
    if (fd < 0)
        return failure(error.text());
    const QByteArray text = UpdateSignature::encodeKey(secretKey) + '\n';
    const bool written = FileIO::writeFully(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(path.constData());
        return failure(keyFile + QStringLiteral(": could not be written"));
    }
    QTextStream(stdout) << UpdateSignature::encodeKey(publicKey) << Qt::endl;
    return 0;
}

bool saveFile(const QString &path, const QByteArray &data, FileError *error)
{
    QSaveFile file(path);
    return (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
        || FileError::fail(error, path + QStringLiteral(": ") + file.errorString());
}

// The version published is the one the bundle carries in its Info.plist,
// which the program checks before it installs it. A VERSION given on the
// command line only confirms it.
int pack(const QString &bundle, const QString &given, const QString &keyFile, const QString &outDir)
{
    const BundleIdentity identity = ReadBundleIdentity(QDir::cleanPath(bundle));
    if (!identity.valid)
        return failure(identity.error);
    const QString version = identity.version;
    if (!given.isNull() && given != version)
        return failure(QStringLiteral("%1 is version %2 (its Contents/Info.plist), not %3; "
                                      "build it with that version instead")
                           .arg(bundle, version, given));
    QFile key(keyFile);
    if (!key.open(QIODevice::ReadOnly))
        return failure(keyFile + QStringLiteral(": ") + key.errorString());
    const QByteArray secretKey = UpdateSignature::decodeKey(key.readAll(), UpdateSignature::SecretKeySize);
    if (secretKey.isEmpty())
        return failure(keyFile + QStringLiteral(": not a key made by mailferry-release keygen"));

    QByteArray zip;
    FileError error;
    if (!PackBundle(bundle, &zip, &error))
        return failure(error.text());
    const QByteArray signature = UpdateSignature::sign(zip, secretKey);
    if (signature.isEmpty())
        return failure(QStringLiteral("the archive could not be signed"));
    if (!QDir().mkpath(outDir))
        return failure(outDir + QStringLiteral(": the folder could not be created"));

    // The version file goes last: whoever reads it finds the archive ready.
    const QString archive = outDir + QLatin1Char('/') + QLatin1String(UpdateArchiveName);
    if (!saveFile(archive, zip, &error)
        || !saveFile(archive + QLatin1String(SignatureSuffix), signature, &error)
        || !saveFile(
            outDir + QLatin1Char('/') + QLatin1String(VersionFileName), version.toLatin1() + '\n', &error))
        return failure(error.text());
    QTextStream(stdout) << "Packed " << bundle << " as " << UpdateArchive::BundleName << " " << version
                        << " into " << outDir << "; public key "
                        << UpdateSignature::encodeKey(UpdateSignature::publicKeyOf(secretKey)) << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("keygen"))
        return keygen(args.at(2));
    if (args.size() == 5 && args.at(1) == QLatin1String("pack"))
        return pack(args.at(2), QString(), args.at(3), args.at(4));
    if (args.size() == 6 && args.at(1) == QLatin1String("pack"))
        return pack(args.at(2), args.at(3), args.at(4), args.at(5));
    return usage();
}
