#include "UpdateOffers.h"

#include "DesktopLook.h"
#include "DownloadApp.h"
#include "MacPointSizes.h"
#include "ScreenFit.h"
#include "UpdateState.h"

#include <QFile>
#include <QTextCursor>

namespace {

// The version line comes from the server: it is shown as plain text, never
// interpreted as markup.
void appendVersionDetails(QTextEdit *textEdit, const QString &productLine)
{
    QTextCursor cursor(textEdit->document());
    cursor.movePosition(QTextCursor::End);
    if (!textEdit->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(QStringLiteral("New version details: \n") + productLine + QStringLiteral("\n"));
}

void startDownload(QDialog *offer)
{
    auto *download = new QDownloadApp(offer);
    offer->close();
    download->setVisible(true);
}

void declineUpdate(QDialog *offer)
{
    // The next check fetches the version file afresh; what this one found
    // stays known, so "Check for Updates..." asks the server again.
    QFile::remove(VersionFilePath());
    offer->close();
}

} // namespace

QShowUpdate::QShowUpdate(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    UseMacPointSizes(this);
    PutInReadingOrder(this);
    FitToScreen(this);
    connect(UpdateButton, &QPushButton::clicked, this, &QShowUpdate::DownloadApp);
    connect(CancelButton, &QPushButton::clicked, this, &QShowUpdate::CancelDownload);
    appendVersionDetails(textEdit, QStringLiteral("Update: Mailferry ") + ReadVersionLine());
}

void QShowUpdate::DownloadApp()
{
    startDownload(this);
}

void QShowUpdate::CancelDownload()
{
    declineUpdate(this);
}

QMajorUpdate::QMajorUpdate(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    UseMacPointSizes(this);
    PutInReadingOrder(this);
    FitToScreen(this);
    connect(UpdateButton, &QPushButton::clicked, this, &QMajorUpdate::DownloadApp);
    connect(CancelButton, &QPushButton::clicked, this, &QMajorUpdate::CancelDownload);
    // No blank after the name here: the version follows it directly.
    appendVersionDetails(textEdit, QStringLiteral("Update: Mailferry") + ReadVersionLine());
}

void QMajorUpdate::DownloadApp()
{
    startDownload(this);
}

void QMajorUpdate::CancelDownload()
{
    declineUpdate(this);
}
