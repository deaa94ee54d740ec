// Renders both update offers into PNG files for the documentation:
//   QT_QPA_PLATFORM=offscreen render_update_offers docs/
#include "DesktopLook.h"
#include "UpdateOffers.h"
#include "UpdateState.h"

#include <QApplication>
#include <QDir>
#include <QFile>

namespace {

bool render(QDialog *offer, const QString &path)
{
    offer->show();
    return offer->grab().save(path);
}

bool writeVersion(const QByteArray &line)
{
    QFile file;
    return PrepareUpdateFolder() && OpenFreshFile(file, VersionFilePath()) && file.write(line) == line.size();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ApplyDesktopLook(); // the face and icons the application shows
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    bool ok = writeVersion("1.0.0.1\n");
    QShowUpdate minor;
    ok = ok && render(&minor, out.filePath("update-offer-minor.png"));
    ok = ok && writeVersion("2.0.0.0\n");
    QMajorUpdate major;
    ok = ok && render(&major, out.filePath("update-offer-major.png"));
    QFile::remove(VersionFilePath());
    return ok ? 0 : 1;
}
