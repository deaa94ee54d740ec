#pragma once

#include "output/OutputFormats.h"
#include "run/ConversionOptions.h"
#include "ui_BrowseWindow.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

class ImapAccountDialog;
class MailboxChooser;
class OverviewReader;
class QLabel;
class UploadRun;
struct ConversionReport;
struct ImapDestination;
class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QMessageSavingThread;
class QProgressInfo;

// The main window: which Apple Mail folder is converted, into which format
// and where the output goes, the start of a conversion and the menus. Created once, without a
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
    // The sheet of the running conversion; null before the first one and
    // once the end of a run has been reported.
    QProgressInfo *progressInfo() const;
    QMenuBar *menuBar() const { return m_menuBar; }
    QAction *quitAction() const { return m_quitAction; }
    // What the next Convert writes: the checked entry of "Save As".
    OutputFormat chosenFormat() const;
    // True when that entry is "IMAP account…".
    bool imapChosen() const;
    ImapAccountDialog *imapAccountDialog() const { return m_imapDialog; }
    // "Choose Mailboxes…" and its window (null until first opened), and the
    // line that shows the choice ("12 of 14 mailboxes").
    QAction *chooseMailboxesAction() const { return m_chooseAction; }
    MailboxChooser *mailboxChooser() const { return m_chooser; }
    QLabel *mailboxChoiceLabel() const { return m_choiceLabel; }
    // "Save As: mbox folder", "Save As: anna@example.org on mail.example.org,
    // folder Archive": where the next Convert goes.
    QString destinationText() const;
    QLabel *destinationLabel() const { return m_destinationLabel; }

    // How often the sheet's bar and its line of messages and time left are
    // brought up to the worker's count.
    static constexpr int ProgressRefreshMs = 200;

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
    // Brings the sheet's bar and "FileFolderLabel" up to the messages counted
    // so far. Called from a timer while a run goes on, not once per message:
    // the worker only counts, so tiny messages cost no signal to this thread.
    void SetProgressValueForMail();
    void SetFinishSettings();
    void OnAbortSettings();
    void OnCheckUpdate();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createActions();
    void createMenus();
    void createFormatChoice();
    void chooseImapAccount();
    void placeMenuBar();
    void showFolderFieldReadOnly();
    void showIntroduction();
    void createConversionThread();
    void proposeMailFolder();
    void showMailFolder();
    void waitForWorker();
    void stopWorkerForQuit();
    void reportFinishedRun();
    void reportAbortedRun();
    void workerEnded();
    void endProgressDisplay();
    void closeProgressDisplay();
    void placeTabOrder();
    // The choice of mailboxes (ParseDatabaseChoice.cpp).
    void createChoiceLine();
    void createDestinationLine();
    void showDestination();
    void chooseMailboxes();
    void updateChooseAction();
    void showMailboxChoice();
    OutputFormat choiceTreeFormat() const;
    ConversionOptions chosenOptions() const;
    void openSheetAndStart();

    // The upload to the chosen mail account (ParseDatabaseUpload.cpp).
    ImapAccountDialog *accountDialog();
    void convertToAccount();
    void askAccountPassword(const QString &note);
    void startUpload(const ImapDestination &account, const QString &password);
    void forgetUploadPassword();
    void reportFinishedUpload();
    void reportAbortedUpload(ConversionReport report);
    void offerPasswordAgain(const ConversionReport &report);

    std::unique_ptr<QMessageSavingThread> m_savingThread;

    QAction *m_helpTopicsAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_licenseAction = nullptr;
    QAction *m_emailSupportAction = nullptr;
    QAction *m_viewSupportAction = nullptr;
    QAction *m_enquiryAction = nullptr;
    QAction *m_knowledgeBaseAction = nullptr;
    QAction *m_checkUpdateAction = nullptr;
    QAction *m_quitAction = nullptr;
    QActionGroup *m_formatGroup = nullptr;
    QAction *m_imapAction = nullptr;
    QAction *m_lastFileFormat = nullptr; // the entry to go back to when the account is cancelled
    ImapAccountDialog *m_imapDialog = nullptr;
    QAction *m_chooseAction = nullptr;
    MailboxChooser *m_chooser = nullptr;
    QLabel *m_choiceLabel = nullptr;
    QLabel *m_destinationLabel = nullptr;
    OverviewReader *m_choiceReader = nullptr;

    QMenuBar *m_menuBar = nullptr;
    QMenu *m_productMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    QMenu *m_saveAsMenu = nullptr;

    QPointer<QProgressInfo> m_progressInfo;
    // The upload of the newest run; null when it wrote files.
    std::shared_ptr<UploadRun> m_upload;

    // Counted on the worker thread; the timer shows them.
    std::atomic<uint> m_messagesDone { 0 };
    uint m_runTotal = 0;
    bool m_totalKnown = false;
    QElapsedTimer m_runClock;
    QTimer m_progressTimer;
    // A confirmed Stop is reported once the worker has really ended, so that
    // the box can say what the archive keeps.
    bool m_abortReportPending = false;
};
