/*
 * Keeps the "Save As" choice as one string in the preferences store and supplies the window's
 * wording for each choice. File formats and the IMAP account share a single key, so saving one
 * replaces the other, and a reader has to ask SavedChoiceIsImap() to tell an account from a
 * format. The format texts share one pattern: mbox and Maildir return from the switch, while the
 * archive breaks out to the return after it, which also serves as the fallback.
 */
#include "OutputFormatChoice.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

// The texts of this file, under the context lupdate files them in.
struct OutputFormatText
{
    Q_DECLARE_TR_FUNCTIONS(OutputFormatChoice)
};

} // namespace

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this file.
const char OutputFormatKey[] = "SaveAs";

// They live apart from the update settings store, which an installed update
// writes afresh.
std::unique_ptr<QSettings> WindowPreferences()
{
    // QSettings cannot be copied, so it is handed out by pointer. In the save functions the
    // temporary dies at the end of the statement, and its destructor writes the pending change.
    return std::make_unique<QSettings>(QStringLiteral("Orvane"), QStringLiteral("Mailferry"));
}

OutputFormat SavedOutputFormat()
{
    // A stored "imap" names no file format, so it comes back as Rge here.
    const QString name = WindowPreferences()->value(QLatin1String(OutputFormatKey)).toString();
    return OutputFormatNamed(name).value_or(OutputFormat::Rge);
}

void SaveOutputFormat(OutputFormat format)
{
    WindowPreferences()->setValue(QLatin1String(OutputFormatKey), OutputFormatName(format));
}

bool SavedChoiceIsImap()
{
    // The comparison is case-sensitive, so this word must stay the same as the one
    // SaveImapChoice() writes.
    return WindowPreferences()->value(QLatin1String(OutputFormatKey)).toString() == QLatin1String("imap");
}

void SaveImapChoice()
{
    WindowPreferences()->setValue(QLatin1String(OutputFormatKey), QStringLiteral("imap"));
}

QString ImapMenuText()
{
    return OutputFormatText::tr("&IMAP account\u2026");
}

// The ampersand marks the menu's shortcut letter. destinationText() removes every ampersand to
// reuse the text, so "&mbox folder" shows there as "mbox folder".
QString OutputFormatMenuText(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mbox:
        return OutputFormatText::tr("&mbox folder");
    case OutputFormat::Maildir:
        return OutputFormatText::tr("Mail&dir folder");
    case OutputFormat::Rge:
        break;
    }
    return OutputFormatText::tr("&RGE archive for Outlook 2011");
}

// The main window appends this to a folder and a slash, so a translation must not contain a slash.
QString ProposedOutputName(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mbox:
        return OutputFormatText::tr("Apple Mail mbox");
    case OutputFormat::Maildir:
        return OutputFormatText::tr("Apple Mail Maildir");
    case OutputFormat::Rge:
        break;
    }
    return QStringLiteral("Main Identity");
}

QString SaveDialogFilter(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mbox:
        return OutputFormatText::tr("Folder of mbox files (*)");
    case OutputFormat::Maildir:
        return OutputFormatText::tr("Folder of maildirs (*)");
    case OutputFormat::Rge:
        break;
    }
    return QStringLiteral("rge (*.rge);;");
}

// Each branch supplies the first line and the start of the second; the shared rest opens with a
// blank because it continues that second line, then adds the third and fourth.
QString IntroductionText(OutputFormat format)
{
    // Four lines that fit the window's text box; each opens with four blanks.
    const QString rest = QStringLiteral(
        " If your 'Mail' folder is saved at a location other\n"
        "    than the default location then click 'Browse' button to specify path.\n"
        "    This application converts all messages and attachments keeping folder organization intact.");
    switch (format) {
    case OutputFormat::Mbox:
        return OutputFormatText::tr("    Convert your Apple Mail to mbox files using Mailferry. mbox\n"
                                    "    files can directly be read by most mail programs.")
            + rest;
    case OutputFormat::Maildir:
        return OutputFormatText::tr(
                   "    Convert your Apple Mail to Maildir folders using Mailferry. Maildir\n"
                   "    folders can directly be read by mutt and Dovecot.")
            + rest;
    case OutputFormat::Rge:
        break;
    }
    return QStringLiteral("    Convert your Apple Mail to RGE file using Mailferry . RGE\n"
                          "    file can directly be imported to Outlook 2011.")
        + rest;
}

QString ImapIntroductionText()
{
    return OutputFormatText::tr("    Upload your Apple Mail to a mail account using Mailferry. Mailboxes,\n"
                                "    read and flag state and dates arrive on the server as Mail kept them.\n"
                                "    If your 'Mail' folder is saved at a location other than the default\n"
                                "    location then click 'Browse' button to specify path.");
}

QString ConvertingText(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mbox:
        return OutputFormatText::tr("Converting into mbox\u2026");
    case OutputFormat::Maildir:
        return OutputFormatText::tr("Converting into Maildir\u2026");
    case OutputFormat::Rge:
        break;
    }
    return OutputFormatText::tr("Converting into RGE...");
}
