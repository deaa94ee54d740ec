#pragma once

#include <QString>

// The folders the main window keeps from one session to the next, beside
// the "Save As" choice in its preferences store (WindowPreferences()).

extern const char MailFolderKey[]; // "MailFolder"
extern const char SaveFolderKey[]; // "SaveFolder"

// The mail folder of the last conversion or of the last Browse; empty when
// there is none or when it is no longer a folder (a backup disk that is not
// mounted, say), so that the window proposes the default folder instead.
QString RememberedMailFolder();
void RememberMailFolder(const QString &folder);

// The folder that received the last output; empty as above. "Save
// Converted Email" opens there.
QString RememberedSaveFolder();
// Keeps the folder that holds output (an archive's name or an mbox or
// Maildir folder).
void RememberSaveFolderOf(const QString &output);
