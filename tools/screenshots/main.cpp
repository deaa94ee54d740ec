// Renders the main window, the progress sheet, the agreement dialog and the
// splash picture into PNG files: mailferry-screenshots <output folder>.
#include "JobState.h"
#include "LicenseAgreement.h"
#include "ParseDatabase.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "StartupSplash.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

namespace {

bool save(QWidget &widget, const QString &path)
{
    widget.show();
    QCoreApplication::processEvents();
    const bool saved = widget.grab().save(path);
    QTextStream(stdout) << (saved ? "wrote " : "could not write ") << path << '\n';
    widget.hide();
    return saved;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(out);
    ResourcesPath = QStringLiteral(MAILFERRY_RESOURCES_DIR);
    bool saved = true;

    QParseDatabase window;
    // A folder as a user would see it, whoever renders the pictures.
    MailFolderPath = QStringLiteral("/Users/anna/Library/Mail");
    window.textEdit_FileSelected->setText(MailFolderPath);
    saved &= save(window, out + QStringLiteral("/main-window.png"));

    window.show();
    QProgressInfo sheet(&window);
    sheet.SearchLabel->setText(QProgressInfo::tr("Converting into RGE..."));
    sheet.progressBar->setRange(0, 120);
    sheet.progressBar->setValue(45);
    saved &= save(sheet, out + QStringLiteral("/progress-sheet.png"));
    window.hide();

    QLicenseAgreement agreement(nullptr);
    saved &= save(agreement, out + QStringLiteral("/agreement.png"));

    StartupSplash splash(QPixmap(QStringLiteral(":/images/img_Main.png")));
    saved &= save(splash, out + QStringLiteral("/splash.png"));

    return saved ? 0 : 1;
}
