// Renders the windows of the application into PNG files for the
// documentation: mailferry-screenshots <output folder>. Run it on a virtual X
// display (tools/screenshots.sh) so that fonts and icons are the desktop's.
#include "AboutDlg.h"
#include "DesktopLook.h"
#include "ImapAccountDialog.h"
#include "LicenseAgreement.h"
#include "MailboxChooser.h"
#include "OpenFailure.h"
#include "OutputFormatChoice.h"
#include "ParseDatabase.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "SharpArtwork.h"
#include "StartupSplash.h"
#include "run/JobState.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeWidget>

namespace {

// Gives the widget one pass of the event loop between show() and grab(), so that pending layout
// and paint events are handled before the picture is taken. The image format follows from the
// suffix of path. The widget ends up hidden, so a caller that wants it on screen afterwards has to
// show it again.
bool save(QWidget &widget, const QString &path)
{
    widget.show();
    QCoreApplication::processEvents();
    const bool saved = widget.grab().save(path);
    QTextStream(stdout) << (saved ? "wrote " : "could not write ") << path << '\n';
    widget.hide();
    return saved;
}

// A box as the program shows it (see MessageBox.cpp), without waiting for an answer.
bool saveBox(QWidget *parent, QMessageBox::Icon icon, const QString &text, const QString &informative,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton, const QString &path,
    const QStringList &actions = {})
{
    // The title stays empty. save() uses show() and not exec(), so the box needs no click and
    // simply goes out of scope after the picture.
    QMessageBox box(icon, QString(), text, buttons, parent);
    for (const QString &action : actions)
        box.addButton(action, QMessageBox::ActionRole);
    // The default button has to be one of the standard buttons given to the constructor; the
    // action buttons cannot be chosen here.
    box.setDefaultButton(defaultButton);
    box.setInformativeText(informative);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return save(box, path);
}

// A small store as Mail lays it out: two accounts and local mailboxes, a
// few messages each, for the mailbox chooser to show.
QString makeStore(const QString &folder)
{
    // The store is written below a "Mail" folder of its own, and that folder, not the temporary
    // root, is what the caller gets back.
    const QString mail = folder + QStringLiteral("/Mail");
    // Each pair is a mailbox path and its message count, 146 messages in all. Garden.mbox lies
    // inside Projects.mbox, which gives the chooser a nested row to show.
    const std::pair<const char *, int> mailboxes[] = {
        { "V10/IMAP-anna@example.org/INBOX.mbox", 42 },
        { "V10/IMAP-anna@example.org/Sent Messages.mbox", 17 },
        { "V10/IMAP-anna@example.org/Junk.mbox", 9 },
        { "V10/IMAP-anna@example.org/Archive.mbox", 25 },
        { "V10/POP-anna.berg@mail.example.net/INBOX.mbox", 31 },
        { "V10/POP-anna.berg@mail.example.net/Deleted Messages.mbox", 6 },
        { "V10/Mailboxes/Projects.mbox", 12 },
        { "V10/Mailboxes/Projects.mbox/Garden.mbox", 4 },
    };
    for (const auto &[path, count] : mailboxes) {
        const QString messages = mail + QLatin1Char('/') + QLatin1String(path) + QStringLiteral("/Messages");
        QDir().mkpath(messages);
        for (int n = 1; n <= count; ++n) {
            // Message numbers start at 1 in every mailbox, so the path is part of the Message-ID
            // to keep the ids distinct across the store. The filler grows with n, which makes
            // sizes differ: message 1 has 437 filler bytes, message 42 has 1954.
            const QByteArray body = "From: Brook <brook@example.org>\nTo: anna@example.org\nSubject: Note "
                + QByteArray::number(n) + "\nMessage-ID: <" + QByteArray::number(n) + '.' + path
                + "@example.org>\n\n" + QByteArray(400 + 37 * n, 'x') + '\n';
            QFile file(messages + QLatin1Char('/') + QString::number(n) + QStringLiteral(".emlx"));
            // An .emlx file starts with a line holding the byte count of the message that follows.
            // The count is taken from the finished body, headers and last newline included, so any
            // change to the body above carries over by itself.
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray::number(body.size()) + '\n' + body);
        }
    }
    return mail;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The pictures show the first session's window, and the "Save As" choice
    // made for them stays out of the user's own preferences.
    QStandardPaths::setTestModeEnabled(true);
    // Preferences left by an earlier run of this tool would otherwise show up in the first
    // picture.
    WindowPreferences()->clear();
    ApplyDesktopLook();
    // Without an argument the pictures go to "docs" below the current working directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(out);
    // Both paths are globals, set here before the first window is constructed. ResourcesPath also
    // supplies the help page address used further down.
    ResourcesPath = QStringLiteral(MAILFERRY_RESOURCES_DIR);
    LinksFilePath = ResourcesPath + QStringLiteral("/MailferryLink.plist");
    // Gathers the results with &=, which does not short-circuit: a picture that cannot be written
    // leaves the later ones to be tried and only turns the exit code into 1.
    bool saved = true;

    QParseDatabase window;
    // A folder as a user would see it, whoever renders the pictures; the
    // keyboard focus on Convert, as after a Tab from Browse.
    MailFolderPath = QStringLiteral("/home/anna/Library/Mail");
    // The field is filled by hand, since assigning the global above does not touch the widget.
    window.textEdit_FileSelected->setText(MailFolderPath);
    window.show();
    window.activateWindow();
    // The window is shown and activated before this, because a widget shows keyboard focus only in
    // an active window. The show() inside save() then changes nothing.
    window.StartButton->setFocus(Qt::TabFocusReason);
    saved &= save(window, out + QStringLiteral("/main-window.png"));
    // The introduction names the output chosen under "Save As".
    for (QAction *entry : window.findChildren<QAction *>()) {
        // The entry is found by its label, mnemonic ampersand included. If the label changes or is
        // translated, nothing is triggered and the second picture repeats the first.
        if (entry->text() == QLatin1String("&mbox folder"))
            entry->trigger();
    }
    saved &= save(window, out + QStringLiteral("/main-window-mbox.png"));
    // Drops the "Save As" choice just triggered, so it does not stay behind in the stored
    // preferences.
    WindowPreferences()->clear();

    // save() has hidden the window. It is shown again as the parent of the sheet and the boxes,
    // and stays visible behind them until the hide() below.
    window.show();
    QProgressInfo sheet(&window);
    sheet.showStatus(QProgressInfo::tr("Converting into RGE..."));
    // The bar stands at 12345 of 20000, a little under 62 percent. The count line below is
    // separate literal text, so the two have to be changed together.
    sheet.progressBar->setRange(0, 20000);
    sheet.progressBar->setValue(12345);
    sheet.showCount(QStringLiteral("12,345 of 20,000 messages \u00b7 about 2 min left"));
    saved &= save(sheet, out + QStringLiteral("/progress-sheet.png"));

    const QString package = QStringLiteral("/home/anna/Desktop/Main Identity.rge");
    // The texts of this box and the next two are literals, not taken from a real run; a change of
    // wording in the program has to be repeated here.
    saved &= saveBox(&window, QMessageBox::Warning,
        QStringLiteral("Conversion of selected Apple mail to Outlook 2011 completed successfully. Click "
                       "'Yes' button to view steps of importing converted file into Outlook 2011."),
        QStringLiteral("Written: 20,000 messages in 14 mailboxes\nRGE file: ") + package,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, out + QStringLiteral("/run-finished.png"),
        { QStringLiteral("Show in Files"), QStringLiteral("Save Report\u2026") });
    saved &= saveBox(&window, QMessageBox::Information,
        QStringLiteral("Saving Process Aborted. Files Saved Partially."),
        QStringLiteral("Kept: 12,345 messages in 9 mailboxes\nRGE file: ") + package, QMessageBox::Ok,
        QMessageBox::Ok, out + QStringLiteral("/run-stopped.png"),
        { QStringLiteral("Show in Files"), QStringLiteral("Save Report\u2026") });
    // The figures describe a resumed upload: 1,208 new messages and 1,792 already present make
    // 3,000.
    saved &= saveBox(&window, QMessageBox::Information,
        QStringLiteral("Upload of selected Apple mail to the mail account completed successfully."),
        QStringLiteral(
            "In 12 mailboxes: uploaded 1,208 messages now, 1,792 were already on the server\n"
            "Mail account: anna@example.org on mail.example.org, in the folder \u201cArchive\u201d"),
        QMessageBox::Ok, QMessageBox::Ok, out + QStringLiteral("/upload-finished.png"),
        { QStringLiteral("Save Report\u2026") });
    // Here the wording comes from the program's own function, so this picture follows changes to
    // it.
    const UnopenedNotice unopened = DescribeUnopened(
        QStringLiteral("file://") + ResourcesPath + QStringLiteral("/help/Apple_Mail_converter.htm"));
    saved &= saveBox(&window, QMessageBox::Warning, unopened.text, unopened.informativeText, QMessageBox::Ok,
        QMessageBox::Ok, out + QStringLiteral("/page-not-opened.png"));
    window.hide();

    // The account as a user fills it in; the password shows as dots only.
    ImapAccountDialog account(&window);
    // The fields are looked up by object name and used without a null check, so each name must
    // match a QLineEdit of the dialog.
    for (const auto &[name, text] :
        { std::pair("serverEdit", "mail.example.org"), std::pair("userEdit", "anna@example.org"),
            std::pair("passwordEdit", "not shown"), std::pair("folderEdit", "Archive/Apple Mail") })
        account.findChild<QLineEdit *>(QLatin1String(name))->setText(QLatin1String(text));
    saved &= save(account, out + QStringLiteral("/imap-account.png"));

    // The mailboxes of a store for the mbox output, Junk left out.
    QTemporaryDir store;
    // Declared after the temporary folder, the chooser is destroyed before the folder is removed.
    MailboxChooser chooser(&window);
    chooser.load(makeStore(store.path()), OutputFormat::Mbox);
    // Reading goes on after load() returns and needs the event loop to run. A picture taken before
    // it ends could show an incomplete tree.
    while (chooser.isReading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The search is recursive because the Junk row sits below its account, not at the top level.
    const QList<QTreeWidgetItem *> junk
        = chooser.tree()->findItems(QStringLiteral("Junk"), Qt::MatchExactly | Qt::MatchRecursive);
    for (QTreeWidgetItem *row : junk)
        row->setCheckState(0, Qt::Unchecked);
    // Rows inside collapsed parents would not appear in the picture.
    chooser.tree()->expandAll();
    saved &= save(chooser, out + QStringLiteral("/choose-mailboxes.png"));

    QLicenseAgreement agreement(nullptr);
    saved &= save(agreement, out + QStringLiteral("/agreement.png"));

    AboutDlg about;
    saved &= save(about, out + QStringLiteral("/about-dialog.png"));

    // The artwork is requested for the screen's pixel ratio, which is known only once the
    // application object exists.
    StartupSplash splash(ArtworkFor(QStringLiteral(":/images/img_Main.png"), qApp->devicePixelRatio()));
    saved &= save(splash, out + QStringLiteral("/splash.png"));

    return saved ? 0 : 1;
}
