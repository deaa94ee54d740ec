#include "ParseDatabase.h"

#include "AccessibleNames.h"
#include "DefaultBrowser.h"
#include "DesktopLook.h"
#include "FileDialog.h"
#include "MacPointSizes.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "RememberedFolders.h"
#include "ScreenFit.h"
#include "UpdateCommands.h"
#include "UpdateState.h"
#include "output/MailWriter.h"
#include "output/MailboxPaths.h"
#include "output/OutputFormats.h"
#include "output/OutputGuard.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextDocumentFragment>

namespace {

// Where "Save Converted Email" opens: the folder of the last output, else
// the desktop folder the user's desktop names, or the home folder when there
// is none.
QString saveFolder()
{
    const QString remembered = RememberedSaveFolder();
    if (!remembered.isEmpty())
        return remembered;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return !desktop.isEmpty() && QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
}

// The conversion's own check, before the sheet opens: a name taken by
// anything but an earlier Mailferry output of the same format, or by the mail
// folder itself, is refused here. It also stands for the save dialog's
// question about an existing name, so that no answer there can remove a
// folder that Mailferry did not write.
bool conversionRefused(QWidget *parent)
{
    const QString refusal = CheckConversion(
        QFile::encodeName(MailFolderPath), QFile::encodeName(ArchivePath), ConversionFormat);
    if (refusal.isEmpty())
        return false;
    MessageBox::show(parent, QMessageBox::Warning, QString(), refusal);
    return true;
}

// An mbox or Maildir output is a folder of the name typed, so the save dialog
// must take an earlier output of the chosen format as the answer (the
// conversion replaces it) rather than open it. No other folder is an answer;
// the archive's name gets its ".rge" from the conversion.
bool isEarlierOutput(const QString &path, OutputFormat format)
{
    return format != OutputFormat::Rge && IsMailferryOutput(QFile::encodeName(path), format);
}

// An archive is named without its ".rge", so it needs no such test, and the
// desktop's own save dialog can ask for it.
std::function<bool(const QString &)> earlierOutputTest(OutputFormat format)
{
    if (format == OutputFormat::Rge)
        return {};
    return [format](const QString &path) { return isEarlierOutput(path, format); };
}

// An earlier output of the chosen name (the conversion's own check has let
// it through, so it is one Mailferry wrote, of this format) is replaced only
// when the user says so; No, the default, keeps it.
bool replacingAllowed(QWidget *parent, const QString &destination, OutputFormat format)
{
    const QByteArray output = OutputPathFor(QFile::encodeName(destination), format);
    if (!QFileInfo::exists(QFile::decodeName(output)))
        return true;
    const QString name = QFileInfo(QFile::decodeName(output)).fileName();
    return MessageBox::show(parent, QMessageBox::Warning, QString(),
               QParseDatabase::tr("\u201c%1\u201d already exists. Replace it?").arg(name),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

// Screen readers take a window's role from its class. The main window is a
// plain widget, which would read as a "filler" (a part of some window): it
// reads as the application's frame.
QAccessibleInterface *mainWindowAccessible(const QString &className, QObject *object)
{
    if (className != QLatin1String(QParseDatabase::staticMetaObject.className()))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
}

} // namespace

QParseDatabase::QParseDatabase(QWidget *parent)
    : QWidget(parent)
{
    static const bool accessibleAsWindow = [] {
        QAccessible::installFactory(mainWindowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleAsWindow);
    // The folder field reads as text to select and copy, not to type in.
    InstallAccessibleNames();
    setupUi(this);
    UseMacPointSizes(this);
    createChoiceLine();
    createDestinationLine();
    placeTabOrder();
    showFolderFieldReadOnly();
    createActions();
    createMenus();
    FitToScreen(this);
    InitUpdateSettingsIfMissing();
    StartSilentUpdateCheck(this);

    ConversionRunning = false;
    StopRequested = false;
    AbortRequested = false;
    m_progressInfo = nullptr;
    StartButton->setEnabled(false);
    showIntroduction();

    SetPowerPCArchitecture();
    DetectDefaultBrowser();

    createConversionThread();
    proposeMailFolder();

    // However the event loop ends, no mbox record may be cut off.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QParseDatabase::stopWorkerForQuit);
}

QParseDatabase::~QParseDatabase()
{
    stopWorkerForQuit();
}

QProgressInfo *QParseDatabase::progressInfo() const
{
    return m_progressInfo;
}

void QParseDatabase::placeTabOrder()
{
    // The field is named after its label, for screen readers too: by the
    // label's words, as its text is rich text.
    label->setBuddy(textEdit_FileSelected);
    textEdit_FileSelected->setAccessibleName(QTextDocumentFragment::fromHtml(label->text()).toPlainText());
    UseTabFocus({ textEdit_FileSelected, browseEntourageButton, StartButton });
    setTabOrder(textEdit_FileSelected, browseEntourageButton);
    setTabOrder(browseEntourageButton, StartButton);
}

// The field shows the folder that Browse chose; typing and pasting would
// change nothing, so it must not look like a field that takes them. It keeps
// its place in the Tab order, so that the path can be selected and copied.
void QParseDatabase::showFolderFieldReadOnly()
{
    QPalette look = textEdit_FileSelected->palette();
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        look.setColor(group, QPalette::Base, look.color(group, QPalette::Window));
    textEdit_FileSelected->setPalette(look);
}

void QParseDatabase::showIntroduction()
{
    // The system font at 12 points, as on the Mac the window was drawn for.
    labelText->setFont(MacSystemFont(12));
    labelText->setText(imapChosen() ? ImapIntroductionText() : IntroductionText(chosenFormat()));
    showMailboxChoice();
    showDestination();
}

void QParseDatabase::createConversionThread()
{
    m_savingThread = std::make_unique<QMessageSavingThread>();
    connect(browseEntourageButton, &QPushButton::clicked, this, &QParseDatabase::OpenFileDialog);
    connect(m_savingThread.get(), &QMessageSavingThread::Setting, this, &QParseDatabase::SetInitialSettings);
    // The worker counts for the sheet on its own thread; the timer shows the count.
    connect(
        m_savingThread.get(), &QMessageSavingThread::Setting, this, [this] { m_messagesDone = 0; },
        Qt::DirectConnection);
    connect(
        m_savingThread.get(), &QMessageSavingThread::CurrentValue, this,
        [this] { m_messagesDone.fetch_add(1, std::memory_order_relaxed); }, Qt::DirectConnection);
    connect(&m_progressTimer, &QTimer::timeout, this, &QParseDatabase::SetProgressValueForMail);
    m_progressTimer.setInterval(ProgressRefreshMs);
    connect(m_savingThread.get(), &QMessageSavingThread::OnFinishScanning, this,
        &QParseDatabase::SetFinishSettings);
    connect(m_savingThread.get(), &QThread::finished, this, &QParseDatabase::workerEnded);
    connect(StartButton, &QPushButton::clicked, this, &QParseDatabase::FileSearching);
}

void QParseDatabase::DefaultMailFolder()
{
    QString home = HomeFolderOf(ConsoleUserName());
    if (home.isEmpty())
        home = QDir::homePath();
    MailFolderPath = home + QStringLiteral("/Library/Mail");
    showMailFolder();
}

// The folder of the last session while it is still there, else the default.
void QParseDatabase::proposeMailFolder()
{
    const QString remembered = RememberedMailFolder();
    if (remembered.isEmpty()) {
        DefaultMailFolder();
        return;
    }
    MailFolderPath = remembered;
    showMailFolder();
}

void QParseDatabase::showMailFolder()
{
    StartButton->setEnabled(true);
    textEdit_FileSelected->setText(MailFolderPath);
    showMailboxChoice();
}

void QParseDatabase::OpenFileDialog()
{
    const QString folder = FileDialog::getExistingDirectory(this, tr("Open Directory"), QStringLiteral("/"),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    waitForWorker();
    MailFolderPath = folder;
    if (MailFolderPath.isEmpty()) {
        DefaultMailFolder();
        return;
    }
    RememberMailFolder(MailFolderPath);
    showMailFolder();
    // Right after the folder is chosen, its mailboxes are offered to choose from.
    chooseMailboxes();
}

void QParseDatabase::FileSearching()
{
    waitForWorker();
    MailFolderPath = textEdit_FileSelected->text();

    const QString refusal = CheckMailFolder(MailFolderPath);
    if (!refusal.isEmpty()) {
        MessageBox::show(this, QMessageBox::Warning, QString(), refusal);
        return;
    }
    if (MailFolderPath.right(5) != QLatin1String("/Mail")) {
        const QMessageBox::StandardButton answer = MessageBox::show(this, QMessageBox::Warning, QString(),
            tr("You have changed the default path of mail folder.\nAre you sure to proceed?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }

    raise();
    activateWindow();
    if (imapChosen()) {
        convertToAccount();
        return;
    }
    m_upload.reset();
    forgetUploadPassword();
    const OutputFormat format = chosenFormat();
    ConversionFormat = format;
    // No to replacing an earlier output goes back to the dialog, at that name.
    QString proposed = saveFolder() + QLatin1Char('/') + ProposedOutputName(format);
    do {
        ArchivePath = FileDialog::getSaveFileName(this, tr("Save Converted Email"), proposed,
            SaveDialogFilter(format), QFileDialog::DontConfirmOverwrite, earlierOutputTest(format));
        if (ArchivePath.isEmpty() || conversionRefused(this))
            return;
        proposed = ArchivePath;
    } while (!replacingAllowed(this, ArchivePath, format));
    RememberMailFolder(MailFolderPath);
    RememberSaveFolderOf(ArchivePath);
    openSheetAndStart();
}

void QParseDatabase::openSheetAndStart()
{
    m_progressInfo = new QProgressInfo(this);
    // While the sheet is up the form takes no input (see eventFilter).
    m_progressInfo->installEventFilter(this);
    connect(m_progressInfo, &QProgressInfo::OnAbort, this, &QParseDatabase::OnAbortSettings);
    // Ctrl+Q works on the sheet too, and meets the close rules there.
    m_progressInfo->addAction(m_quitAction);
    m_totalKnown = false;
    m_progressInfo->show();
    m_progressTimer.start();
    // The mailboxes chosen for this folder; an upload keeps its own writer.
    ConversionOptions options = chosenOptions();
    options.makeWriter = m_savingThread->options().makeWriter;
    m_savingThread->setOptions(options);
    m_savingThread->StartConversion();
}

// After a confirmed abort the sheet is gone while the worker still finishes
// the message in hand (the rest of one message at most). The paths must not
// change under it, and a start now would be turned away by the busy worker and
// leave an idle sheet behind: wait for it, then hand its last queued signals
// to the sheet they belong to before a new sheet takes over.
void QParseDatabase::waitForWorker()
{
    if (m_savingThread && m_savingThread->isRunning())
        m_savingThread->wait();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void QParseDatabase::stopWorkerForQuit()
{
    if (!m_savingThread || !m_savingThread->isRunning())
        return;
    AbortRequested = true;
    m_savingThread->wait();
}

// The sheet is not modal: a window blocked by a modal one never hears of a
// close request from the window manager, so the close button and the
// window's Quit key would do nothing at all during a run. Instead the form
// takes no input while the current sheet is shown; the menus stay usable.
bool QParseDatabase::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_progressInfo && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        const bool sheetShown = event->type() == QEvent::Show;
        for (QWidget *control : { static_cast<QWidget *>(textEdit_FileSelected),
                 static_cast<QWidget *>(browseEntourageButton), static_cast<QWidget *>(StartButton) })
            control->setEnabled(!sheetShown);
    }
    return QWidget::eventFilter(watched, event);
}

void QParseDatabase::closeEvent(QCloseEvent *event)
{
    if (ConversionRunning) {
        if (m_progressInfo)
            m_progressInfo->setVisible(true);
        MessageBox::show(this, QMessageBox::Warning, tr("Mailferry"),
            tr("Application Running !!\nPlease halt the current process to Exit."));
        event->ignore();
        return;
    }
    const QMessageBox::StandardButton answer = MessageBox::show(this, QMessageBox::Warning, tr("Mailferry"),
        tr("Do you want to close Mailferry? "), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    waitForWorker();
    event->accept();
}
