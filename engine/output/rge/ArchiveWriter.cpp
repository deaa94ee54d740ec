/*
 * Produces the fixed files of the archive package and appends each message to the mbox file of its
 * mailbox. begin() writes the two property lists; after that, gather() frames one message at a
 * time as separator, text and line end, and adds these to the inherited batch. The text goes in
 * unchanged, because its line rules have been applied by then.
 */
#include "output/rge/ArchiveWriter.h"

#include <sys/xattr.h>

namespace {

// Ends right after the plist tag, without a line feed, so each text joined to it starts with
// "\n<dict>".
#define PLIST_HEAD                                                                                           \
    "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n"                                                           \
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.1//EN\" "                                       \
    "\"http://www.apple.com/DTDs/PropertyList-1.1.dtd\">"                                                    \
    "\n<plist version=\"1.1\">"

// Marks a new mbox file with file type MBOX and creator OPIM. Best effort:
// not every file system keeps extended attributes, and the archive is
// complete without it.
void setMailboxFinderInfo(const QByteArray &path)
{
    // The 24 bytes not named here are zero, and all 32 are stored.
    char info[32] = { 'M', 'B', 'O', 'X', 'O', 'P', 'I', 'M' };
    ::setxattr(path.constData(), "user.com.apple.FinderInfo", info, sizeof info, 0);
}

} // namespace

// The space in "rge " belongs to the value: a package type has four characters.
const QByteArray ArchiveWriter::InfoPlist
    = QByteArrayLiteral(PLIST_HEAD "\n<dict>"
                                   "\n\t<key>CFBundleDevelopmentRegion</key>"
                                   "\n\t<string>English</string>"
                                   "\n\t<key>CFBundleInfoDictionaryVersion</key>"
                                   "\n\t<string>6.0</string>"
                                   "\n\t<key>CFBundlePackageType</key>"
                                   "\n\t<string>rge </string>"
                                   "\n\t<key>CFBundleSignature</key>"
                                   "\n\t<string>OPIM</string>"
                                   "\n</dict>"
                                   "\n</plist>\n");

const QByteArray ArchiveWriter::ArchiveXml = QByteArrayLiteral(PLIST_HEAD "\n<dict>\n"
                                                                          "\t<key>Type</key>\n"
                                                                          "\t<string>All</string>\n"
                                                                          "\t<key>Version</key>\n"
                                                                          "\t<integer>1</integer>\n"
                                                                          "</dict>\n"
                                                                          "</plist>\n");

// The same line for every message: it holds no sender and no date.
const QByteArray ArchiveWriter::Separator = QByteArrayLiteral("From - &&&&&@@@####\n");

bool ArchiveWriter::begin()
{
    // Contents/PkgInfo is the format's marker, written before.
    return writeFile("Contents/Info.plist", InfoPlist) && writeFile("Archive.xml", ArchiveXml);
}

bool ArchiveWriter::gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &)
{
    // Only a file that this call creates gets the attribute, not a mailbox already in use.
    bool created = false;
    const QByteArray mailbox = mailboxPath(sourcePath);
    if (!useMailboxFile(mailbox, &created))
        return false;
    if (created)
        setMailboxFinderInfo(mailbox);
    placeRecord();
    batch().add(Separator);
    batch().add(text.pieces());
    // Ends an unfinished last line, or leaves an empty line after a finished one: "Hi" becomes
    // "Hi\n", and "Hi\n" becomes "Hi\n\n".
    batch().add("\n");
    return endRecord();
}
