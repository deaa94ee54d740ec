#pragma once

#include <QString>

// The maker's contact and support data lives in MailferryLink.plist in the
// Resources folder, so that it can change without a new build. The file is a
// property list (XML or binary) whose root is a dictionary of strings.

// Reads one value from the file at LinksFilePath. The file is opened again at
// every call, so an edited file takes effect at the next action. A missing or
// unreadable file, a missing key or a value that is not a string reads as "".
QString ReadLink(const QString &key);

// The same, from a given property-list file.
QString ReadLinkFrom(const QString &plistPath, const QString &key);
