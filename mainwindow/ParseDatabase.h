#pragma once

#include "ui_BrowseWindow.h"

#include <QWidget>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QMessageSavingThread;
class QProgressInfo;

// The main window: which Apple Mail folder is converted, where the RGE file
// goes, the start of a conversion and the menus. Created once, without a
// parent, by the start-up controller.
class QParseDatabase : public QWidget, public Ui::BrowseWindow
{
    Q_OBJECT

public:
    explicit QParseDatabase(QWidget *parent = nullptr);
    ~QParseDatabase() override;

    // The Apple Mail folder of the user at the console.
    void DefaultMailFolder();

    QMessageSavingThread *savingThread() const { return m_savingThread.get(); }
    // The sheet of the newest conversion; null before the first one.
    QProgressInfo *progressInfo() const { return m_progressInfo; }
    QMenuBar *menuBar() const { return m_menuBar; }

public slots:
    void SetFinishSettingsforAbort();
    void OpenHelp();
    void OnViewSupport();
    void OnGenerateTicket();
    void OnKnowledgeBase();
    void OpenAboutProduct();
    void OnLicenseAgreement();
    void OnEmailSupport();
    void FileSearching();
    void OpenFileDialog();
    void SetInitialSettings(unsigned int total);
    void SetProgressValueForMail();
    void SetFinishSettings();
    void OnAbortSettings();
    void OnCheckUpdate();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createActions();
    void createMenus();
    void placeMenuBar();
    void showIntroduction();
    void createConversionThread();
    void showMailFolder();
    void waitForWorker();
    void stopWorkerForQuit();
    void reportFinishedRun();

    std::unique_ptr<QMessageSavingThread> m_savingThread;

    QAction *m_helpTopicsAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_licenseAction = nullptr;
    QAction *m_emailSupportAction = nullptr;
    QAction *m_viewSupportAction = nullptr;
    QAction *m_enquiryAction = nullptr;
    QAction *m_knowledgeBaseAction = nullptr;
    QAction *m_checkUpdateAction = nullptr;

    QMenuBar *m_menuBar = nullptr;
    QMenu *m_productMenu = nullptr;
    QMenu *m_helpMenu = nullptr;

    QProgressInfo *m_progressInfo = nullptr;
};
