#pragma once

#include <QWidget>
#include <functional>
#include <memory>

class QParseDatabase;
class StartupSplash;

// The start-up controller: builds the main window hidden, shows the splash
// picture for two seconds, then shows the main window. Never shown itself;
// it lives until the program ends.
class QOutlookMainPage : public QWidget
{
    Q_OBJECT

public:
    explicit QOutlookMainPage(QWidget *parent = nullptr);
    ~QOutlookMainPage() override;

    QParseDatabase *mainWindow() const { return m_mainWindow.get(); }
    StartupSplash *splash() const { return m_splash.get(); }

    // Test seam: replaces the blocking wait while the splash is up; it is
    // given the milliseconds left of the two seconds. An empty function
    // restores the real wait.
    using SplashWait = std::function<void(int milliseconds)>;
    static void setSplashWaitForTesting(SplashWait wait);

private:
    std::unique_ptr<QParseDatabase> m_mainWindow;
    std::unique_ptr<StartupSplash> m_splash;
};
