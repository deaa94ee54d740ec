/*
 * Walks the mail folder depth first and sorts what it finds into a list of message files and a
 * list of part files. Both lists are created before the walk and finished after it. Folders the
 * caller wants last are set aside during the main walk and visited when it is over. A folder that
 * cannot be listed is recorded and the walk goes on, whereas trouble with a list file sets the
 * result's error.
 */
#include "applemail/Discovery.h"

#include "FileIO.h"
#include "applemail/FolderListing.h"

const char MessageListName[] = "TarnwellEmlx";
const char PartListName[] = "TarnwellEmlxPart";

// An unset variable or a relative path does not start with "/", so both fall back to /var/tmp.
QByteArray ListFileFolder()
{
    const QByteArray folder = FileIO::withoutTrailingSlashes(qgetenv("MAILFERRY_TMP_DIR"));
    return folder.startsWith('/') ? folder : QByteArrayLiteral("/var/tmp");
}

namespace {

// The slashes at both ends make the match cover whole folder names, not the beginning or end of a
// longer one.
constexpr QByteArrayView SkippedFeedFolder("/RSS/Apple Hot News.rssmbox/");

class Walk
{
public:
    Walk(const QByteArray &mailFolder, DiscoveryResult &result, const DiscoveryChoice &choice)
        : m_again(mailFolder + '/')
        , m_result(result)
        , m_choice(choice)
    { }

    // The whole tree below folder, the folders to walk last at the end.
    void tree(const QByteArray &folder)
    {
        this->folder(folder);
        // With walkingLast set, nothing below is set aside again, so m_last does not grow while it
        // is being walked and the reference passed in stays valid.
        for (qsizetype i = 0; i < m_last.size(); ++i)
            this->folder(m_last[i], true);
    }

private:
    void folder(const QByteArray &folder, bool walkingLast = false)
    {
        FolderListing found;
        if (!list(folder, found))
            return;
        // Subfolders walked in this call append to the same list, so the range covers their part
        // files too. If the size goes from 120 to 200, the folder gets the range 120 to 200, with
        // 200 being the first byte after it.
        const qint64 partsBegin = m_result.partList.size();
        int chosen = -1; // not yet asked
        for (const FolderListing::Entry &entry : found.entries()) {
            const QByteArrayView name = found.name(entry);
            QByteArray path = folder;
            path.append('/').append(name);
            if (entry.folder) {
                if (!walkingLast && m_choice.walkLast && m_choice.walkLast(path))
                    m_last.append(path);
                else
                    this->folder(path, walkingLast);
            } else if (name.endsWith(".emlx")) {
                // Asked at the first message file and kept for the rest of the folder, so a folder
                // without message files is never asked about.
                if (chosen < 0)
                    chosen = !m_choice.isChosen || m_choice.isChosen(folder);
                if (!chosen) {
                    ++m_result.notChosen;
                    if (m_choice.notChosen)
                        m_choice.notChosen(path);
                } else if (found.hasWholeCopy(name))
                    m_result.passedOver.append(path);
                else
                    m_result.messageList.append(path);
            } else if (name.endsWith(".emlxpart")) {
                m_result.partList.append(path);
                // Each path starts with the mail folder, so the search begins at 1 to skip that
                // match. With the mail folder /M, the path /M/x/M/1.emlxpart matches again at 4
                // and is noted as stray, though it stays in the part list.
                if (path.indexOf(m_again, 1) > 0)
                    m_result.strayParts.append(path);
            }
        }
        if (m_result.partList.size() > partsBegin)
            m_result.partRanges.insert(folder, { partsBegin, m_result.partList.size() });
    }

    // A folder that cannot be listed is named in the result: its messages
    // are missing from the archive, and the run says so.
    bool list(const QByteArray &folder, FolderListing &found)
    {
        int reason = 0;
        if (found.read(folder, FolderListing::Sizes::Leave, reason))
            return true;
        m_result.unlistedFolders.append(FileError(folder.isEmpty() ? QByteArray("/") : folder, reason).text()
            + QStringLiteral(" (a folder that could not be listed; its messages are "
                             "missing from the archive)"));
        return false;
    }

    const QByteArray m_again;
    DiscoveryResult &m_result;
    const DiscoveryChoice &m_choice;
    QList<QByteArray> m_last; // folders to walk at the end
};

} // namespace

void ListMessageFiles(const QByteArray &mailFolder, DiscoveryResult &result, const DiscoveryChoice &choice)
{
    const QByteArray folder = ListFileFolder() + '/';
    if (!result.messageList.create(folder + MessageListName)) {
        result.error = result.messageList.error();
        return;
    }
    if (!result.partList.create(folder + PartListName)) {
        result.error = result.partList.error();
        return;
    }
    Walk(mailFolder, result, choice).tree(mailFolder);
    if (!result.messageList.finish())
        result.error = result.messageList.error();
    else if (!result.partList.finish())
        result.error = result.partList.error();
}

bool IsSkippedFeedMessage(const QByteArray &path)
{
    return QByteArrayView(path).contains(SkippedFeedFolder);
}
