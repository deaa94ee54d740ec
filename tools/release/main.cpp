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
#include <QProcess>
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

// How long the bundle's program may take to answer --version.
constexpr int VersionAnswerLimitMs = 30 * 1000;

// An installed update is judged by its Info.plist, while About and --version
// come from the program: a bundle whose program was built with another
// version would install, then show the old version and never be offered the
// next update. The program is asked itself, with an argument list (no
// shell) and a time limit. Returns why the bundle is refused, or nothing.
QString programVersionProblem(const QString &bundle, const QString &version)
{
    const QString program = QDir::cleanPath(bundle) + QStringLiteral("/Contents/MacOS/Mailferry");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // --version answers before any window opens; no display is needed for it.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, { QStringLiteral("--version") });
    if (!process.waitForStarted(VersionAnswerLimitMs))
        return QStringLiteral("%1 could not be started to ask its version: %2")
            .arg(program, process.errorString());
    if (!process.waitForFinished(VersionAnswerLimitMs)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("%1 did not answer --version within %2 seconds")
            .arg(program)
            .arg(VersionAnswerLimitMs / 1000);
    }
    const QString answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 --version failed: %2")
            .arg(program, QString::fromUtf8(process.readAllStandardError()).trimmed());
    const QString expected = QStringLiteral("Mailferry ") + version;
    if (answer != expected)
        return QStringLiteral("%1 answers --version with \"%2\", not \"%3\" as its bundle's "
                              "Contents/Info.plist says; build the program and the bundle from one version")
            .arg(program, answer.left(200), expected);
    return QString();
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
    const QString programProblem = programVersionProblem(bundle, version);
    if (!programProblem.isEmpty())
        return failure(programProblem);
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
