#include "AgreementGate.h"

#include "CheckedFile.h"
#include "LicenseAgreement.h"
#include "Platform.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char MarkerName[] = "MailferryAgreementFile";

// Far more than "Agree" and its line end; the marker never holds more.
constexpr ssize_t MarkerReadLimit = 128;

// Empty: the marker's own name in the shared temporary folder.
QString &markerPathOverride()
{
    static QString path;
    return path;
}

// Anyone may put anything at that name in /var/tmp. Only a regular file
// counts, and only its beginning is read, so a pipe or a huge file there can
// neither stall nor swamp the start.
QByteArray readMarkerStart(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray start;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        start.resize(MarkerReadLimit);
        const ssize_t n = ::read(fd, start.data(), size_t(MarkerReadLimit));
        start.resize(n > 0 ? qsizetype(n) : 0);
    }
    ::close(fd);
    return start;
}

} // namespace

QString AgreementMarkerPath()
{
    if (!markerPathOverride().isEmpty())
        return markerPathOverride();
    return Platform::SharedTempFolder() + QLatin1Char('/') + QLatin1String(MarkerName);
}

void SetAgreementMarkerPathForTesting(const QString &path)
{
    markerPathOverride() = path;
}

bool UserHasAgreed()
{
    QByteArray line = readMarkerStart(QFile::encodeName(AgreementMarkerPath()));
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line == "Agree";
}

bool RecordAgreement()
{
    return FileIO::writeFreshFile(
        QFile::encodeName(AgreementMarkerPath()), QByteArrayLiteral("Agree\r\n"), nullptr);
}

bool PassAgreementGate()
{
    if (UserHasAgreed())
        return true;
    QLicenseAgreement agreement(nullptr);
    agreement.setModal(true);
    if (agreement.exec() != QDialog::Accepted)
        return false;
    RecordAgreement();
    return true;
}
