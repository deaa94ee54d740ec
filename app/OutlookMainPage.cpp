/*
 * Builds the main window, keeps the splash on screen while the thread is blocked, then swaps one
 * for the other, all inside the constructor. The wait goes through one replaceable function shared
 * by the whole process.
 */
#include "OutlookMainPage.h"

#include "ParseDatabase.h"
#include "SharpArtwork.h"
#include "StartupSplash.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

constexpr int SplashDurationMs = 2000;

QOutlookMainPage::SplashWait &splashWait()
{
    static QOutlookMainPage::SplashWait wait;
    return wait;
}

// The real wait skips a rest of zero or less: as ulong, a negative one would become a huge sleep.
void waitWhileSplashShows(int milliseconds)
{
    if (splashWait())
        splashWait()(milliseconds);
    else if (milliseconds > 0)
        QThread::msleep(ulong(milliseconds));
}

} // namespace

QOutlookMainPage::QOutlookMainPage(QWidget *parent)
    : QWidget(parent)
{
    m_mainWindow = std::make_unique<QParseDatabase>();

    m_splash = std::make_unique<StartupSplash>(
        ArtworkFor(QStringLiteral(":/images/img_Main.png"), qApp->devicePixelRatio()));
    QElapsedTimer shown;
    shown.start();
    m_splash->showAndPaint();
    // Painting counts towards the two seconds: if it took 300 ms, 1700 are left.
    waitWhileSplashShows(SplashDurationMs - int(shown.elapsed()));
    m_splash->hide();

    m_mainWindow->show();
}

QOutlookMainPage::~QOutlookMainPage() = default;

void QOutlookMainPage::setSplashWaitForTesting(SplashWait wait)
{
    splashWait() = std::move(wait);
}
