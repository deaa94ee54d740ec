#pragma once

#include <QSplashScreen>

// The start-up picture. The wait that follows it blocks the event loop, so it
// has to be on screen before that wait begins.
class StartupSplash : public QSplashScreen
{
    Q_OBJECT

public:
    explicit StartupSplash(const QPixmap &picture);

    // Shows the picture and returns once it has been painted, or after a
    // second at most when the window system does not expose the window.
    void showAndPaint();
    bool hasPainted() const { return m_painted; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_painted = false;
};
