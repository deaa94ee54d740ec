#include "output/MailboxPaths.h"

#include "output/AccountNaming.h"

#include <QCryptographicHash>

namespace {

// What holds the names the output keeps for itself: no store folder has it.
const QByteArray OutputItself = QByteArray("\0output", 7);

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.isEmpty() ? name : folder + '/' + name;
}

QByteArray lastName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Drops an extension ending in "mbox" (".mbox", ".rssmbox", ...) from a folder name.
QByteArray withoutMailboxExtension(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot > 0 && name.mid(dot + 1).endsWith("mbox"))
        return name.left(dot);
    return name;
}

// The folders from the mail folder down to folder, each standing for its
// store folder; the last is the mailbox, named mailbox and standing for
// source. Only an ending ".mbox" leaves the names above it; a folder not
// below the mail folder is the mailbox alone.
QList<OutputName> namesDownTo(const QByteArray &folder, const QByteArray &mailFolder,
    const QByteArray &mailbox, const QByteArray &source)
{
    QList<OutputName> names;
    if (folder.startsWith(mailFolder + '/')) {
        qsizetype start = mailFolder.size() + 1;
        for (qsizetype slash = folder.indexOf('/', start); slash >= 0; slash = folder.indexOf('/', start)) {
            QByteArray name = folder.mid(start, slash - start);
            if (name.endsWith(".mbox"))
                name.chop(5);
            names.append({ folder.left(slash), name });
            start = slash + 1;
        }
    }
    names.append({ source, mailbox });
    return names;
}

} // namespace

QByteArray CheckedName(const QByteArray &name, bool *changed)
{
    const bool unsafe
        = name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0');
    if (changed)
        *changed = unsafe;
    if (!unsafe)
        return name;
    QByteArray checked = '_' + name;
    checked.replace('/', '_').replace('\0', '_');
    return checked;
}

QByteArray FittedName(const QByteArray &name, const QByteArray &suffix)
{
    if (name.size() + suffix.size() <= LongestName)
        return name + suffix;
    const QByteArray digest
        = '~' + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(DigestLength);
    qsizetype cut = qMax<qsizetype>(LongestName - suffix.size() - digest.size(), 1);
    // Not inside a character: back to the byte that starts it (a UTF-8
    // continuation byte is 10xxxxxx).
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.left(cut) + digest + suffix;
}

void OutputNames::holdForOutput(const QByteArray &folder, const QByteArray &name)
{
    m_holder.insert(joined(folder, name), OutputItself);
}

QByteArray OutputNames::place(const QList<OutputName> &names, bool *renamed)
{
    QByteArray path;
    bool changed = false;
    for (const OutputName &name : names) {
        bool changedHere = false;
        path = placeIn(path, name, QByteArray(), &changedHere);
        changed = changed || changedHere;
    }
    if (renamed)
        *renamed = changed;
    return path;
}

QByteArray OutputNames::placeIn(
    const QByteArray &folder, const OutputName &name, const QByteArray &suffix, bool *renamed)
{
    const QByteArray given = claim(folder, name, suffix);
    if (renamed)
        *renamed = given != name.name + suffix;
    return joined(folder, given);
}

QByteArray OutputNames::claim(const QByteArray &folder, const OutputName &wanted, const QByteArray &suffix)
{
    const QByteArray key = folder + '\0' + wanted.source + '\0' + wanted.name + suffix;
    const auto known = m_given.constFind(key);
    if (known != m_given.constEnd())
        return known.value();
    QByteArray checked = CheckedName(wanted.name);
    QByteArray name = FittedName(checked, suffix);
    while (m_reserved.contains(name) || !freeFor(folder, name, wanted.source)) {
        checked.prepend('_');
        name = FittedName(checked, suffix);
    }
    m_holder.insert(joined(folder, name), wanted.source);
    m_given.insert(key, name);
    return name;
}

bool OutputNames::freeFor(const QByteArray &folder, const QByteArray &name, const QByteArray &source) const
{
    const auto holder = m_holder.constFind(joined(folder, name));
    return holder == m_holder.constEnd() || holder.value() == source;
}

QList<OutputName> MailboxNamesOf(const QByteArray &source, const QByteArray &mailFolder)
{
    const qsizetype mbox = source.lastIndexOf(".mbox/");
    const qsizetype imap = source.lastIndexOf(".imapmbox/");
    if (mbox >= 0 || imap >= 0) {
        // The ".imapmbox/" position decides whenever there is one.
        const qsizetype end = imap >= 0 ? imap : mbox;
        const QByteArray folder = source.left(end);
        return namesDownTo(folder, mailFolder, lastName(folder), source.left(end + (imap >= 0 ? 9 : 5)));
    }
    // In no ".mbox" or ".imapmbox" folder (a feed, a bare Messages folder):
    // its folder, or the parent of a "Messages" folder, is the mailbox.
    QByteArray folder = source.left(qMax<qsizetype>(source.lastIndexOf('/'), 0));
    if (lastName(folder) == "Messages")
        folder = folder.left(qMax<qsizetype>(folder.lastIndexOf('/'), 0));
    return namesDownTo(folder, mailFolder, withoutMailboxExtension(lastName(folder)), folder);
}

OutputNames OutputTreeNames(OutputFormat format)
{
    OutputNames names;
    // Names a maildir keeps for itself: a mailbox of that name would be mixed
    // with the messages of the maildir above it.
    if (format == OutputFormat::Maildir)
        names.setReservedNames({ "cur", "new", "tmp" });
    // The marker's name is the folder's own (the archive's mailboxes lie
    // below its "Mail" folder, away from it).
    if (format != OutputFormat::Rge)
        names.holdForOutput(QByteArray(), InfoOf(format).markerPath);
    return names;
}

QByteArray MailboxPathBelow(OutputNames &names, OutputFormat format, const QByteArray &sourcePath,
    const QByteArray &mailFolder, bool *renamed, const AccountNaming *accounts)
{
    QList<OutputName> wanted = MailboxNamesOf(sourcePath, mailFolder);
    if (accounts && format != OutputFormat::Rge)
        wanted = accounts->apply(wanted);
    bool folderRenamed = false;
    bool fileRenamed = false;
    QByteArray path;
    switch (format) {
    case OutputFormat::Rge: {
        // "Mail/<path>/<Name>/<Name>.mbox": the mbox file takes the name its
        // folder got.
        const QByteArray folder = names.place(wanted, &folderRenamed);
        const QByteArray name = folder.mid(folder.lastIndexOf('/') + 1);
        path = "Mail/" + names.placeIn(folder, { wanted.last().source, name }, ".mbox", &fileRenamed);
        break;
    }
    case OutputFormat::Mbox:
    case OutputFormat::Maildir: {
        // The archive keeps an IMAP mailbox's folder name whole where other
        // mailboxes lie inside it ("INBOX.imapmbox/Sub"); in the tree of
        // folders the mailbox and its children go by one name ("INBOX", "INBOX/Sub").
        for (qsizetype i = 0; i + 1 < wanted.size(); ++i) {
            if (wanted[i].name.endsWith(".imapmbox"))
                wanted[i].name.chop(9);
        }
        if (format == OutputFormat::Maildir) {
            path = names.place(wanted, &folderRenamed);
            break;
        }
        // "Work.mbox", and the folder "Work" only for the mailboxes inside it.
        const OutputName file = wanted.takeLast();
        path = names.placeIn(names.place(wanted, &folderRenamed), file, ".mbox", &fileRenamed);
        break;
    }
    }
    if (renamed)
        *renamed = folderRenamed || fileRenamed;
    return path;
}
