#pragma once

#include "output/OutputFormats.h"

#include <QString>
#include <memory>

class QSettings;

// The "Save As" choice of the application menu: what the window calls each
// output format, and the choice kept from one session to the next.

// The choice of the last session, stored under its OutputFormatName(); the
// RGE archive when none was made, or when the stored value names no format.
OutputFormat SavedOutputFormat();
void SaveOutputFormat(OutputFormat format);
// "IMAP account…", the fourth choice, which is no file format: stored under
// the same key as "imap". The account itself is in ImapAccountDialog.
bool SavedChoiceIsImap();
void SaveImapChoice();
QString ImapMenuText();
QString ImapIntroductionText();

// The window's preferences store ("~/.config/Orvane/Mailferry.conf" on
// Linux), opened afresh for every use, and the key of the choice in it.
std::unique_ptr<QSettings> WindowPreferences();
extern const char OutputFormatKey[]; // "SaveAs"

// The menu entry of the format.
QString OutputFormatMenuText(OutputFormat format);
// What "Save Converted Email" proposes and shows: the archive gets its
// ".rge" from the conversion, the mbox and Maildir outputs are folders
// whose names are used as given.
QString ProposedOutputName(OutputFormat format);
QString SaveDialogFilter(OutputFormat format);
// The main window's introduction, which names the output the next Convert
// writes: the archive's text as it always was, the same sentences for the
// mbox files and the Maildir folders.
QString IntroductionText(OutputFormat format);
// The sheet's status line while the run goes on.
QString ConvertingText(OutputFormat format);
