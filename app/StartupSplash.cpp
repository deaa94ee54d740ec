#include "StartupSplash.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

namespace {

constexpr int ExposeTimeoutMs = 1000;

} // namespace

StartupSplash::StartupSplash(const QPixmap &picture)
    : QSplashScreen(picture)
{ }

void StartupSplash::showAndPaint()
{
    show();
    raise();
    QElapsedTimer waited;
    waited.start();
    // Mapping the window takes a round trip to the window system; only
    // non-input events are handled meanwhile, as during the wait itself.
    while (!m_painted && waited.elapsed() < ExposeTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!m_painted)
            QThread::msleep(5);
    }
    QGuiApplication::sync();
}

void StartupSplash::paintEvent(QPaintEvent *event)
{
    QSplashScreen::paintEvent(event);
    m_painted = true;
}
