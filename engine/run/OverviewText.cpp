/*
 * Renders one overview of a mail store in two forms, indented JSON and plain text for people. Both
 * walk the same lists in the order given. The JSON side starts the root, each account and each
 * mailbox from the same kind of counts object and adds further keys; the text side shares one
 * phrase for counts. Zero counts of passed over messages stay in the JSON but get no line in the
 * text.
 */
#include "FileError.h"
#include "output/OutputFormats.h"
#include "run/StoreOverview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUtf8StringView>

namespace {

// A path as JSON text: as it is when it is UTF-8, else as the user reads it.
QString text(const QByteArray &path)
{
    // fromUtf8() alone would turn invalid bytes into replacement characters, and two different
    // folder names could then read the same.
    return QUtf8StringView(path).isValidUtf8() ? QString::fromUtf8(path) : FileIO::displayPath(path);
}

QJsonObject countsObject(const OverviewCounts &counts)
{
    // Cast because QJsonValue takes signed 64-bit integers but has no constructor for unsigned
    // ones.
    return { { QStringLiteral("messages"), qint64(counts.messages) },
        { QStringLiteral("partial"), qint64(counts.partial) },
        { QStringLiteral("bytes"), qint64(counts.bytes) } };
}

QString size(quint64 bytes)
{
    // The C locale keeps the figure the same whatever the user's settings: 1536 gives 1.5 KiB.
    return QLocale::c().formattedDataSize(qint64(bytes), 1);
}

QString counted(const OverviewCounts &counts)
{
    // Gives, say, 12 messages (3 partial), 1.5 KiB; only exactly one takes the singular, so none
    // reads 0 messages.
    QString line = QStringLiteral("%1 %2")
                       .arg(counts.messages)
                       .arg(counts.messages == 1 ? QStringLiteral("message") : QStringLiteral("messages"));
    if (counts.partial)
        line += QStringLiteral(" (%1 partial)").arg(counts.partial);
    return line + QStringLiteral(", ") + size(counts.bytes);
}

} // namespace

QByteArray OverviewJson(const StoreOverview &overview)
{
    QJsonArray versions;
    for (const QByteArray &name : overview.versionFolders)
        versions.append(text(name));
    QJsonArray accounts;
    for (const OverviewAccount &account : overview.accounts) {
        // QJsonObject keeps its keys sorted, so the order of the inserts does not show in the
        // output.
        QJsonObject entry = countsObject(account.counts);
        entry.insert(QStringLiteral("folder"), text(account.account.folder));
        entry.insert(QStringLiteral("name"), text(account.path));
        entry.insert(
            QStringLiteral("namedBy"), QString::fromLatin1(AccountNameSourceText(account.account.source)));
        accounts.append(entry);
    }
    QJsonArray mailboxes;
    for (const OverviewMailbox &mailbox : overview.mailboxes) {
        QJsonObject entry = countsObject(mailbox.counts);
        entry.insert(QStringLiteral("path"), text(mailbox.path));
        entry.insert(QStringLiteral("chosen"), mailbox.chosen);
        // The account is an index into overview.accounts and must lie within it; a negative one
        // means no account, and the key is left out.
        if (mailbox.account >= 0)
            entry.insert(QStringLiteral("account"), text(overview.accounts[mailbox.account].path));
        mailboxes.append(entry);
    }
    QJsonArray unlisted;
    for (const QString &folder : overview.unlistedFolders)
        unlisted.append(folder);
    QJsonObject root = countsObject(overview.total);
    root.insert(QStringLiteral("mailFolder"), text(overview.mailFolder));
    root.insert(QStringLiteral("format"), OutputFormatName(overview.options.format));
    root.insert(QStringLiteral("storeVersions"), versions);
    root.insert(QStringLiteral("accounts"), accounts);
    root.insert(QStringLiteral("mailboxes"), mailboxes);
    root.insert(QStringLiteral("passedOver"), qint64(overview.passedOver));
    root.insert(QStringLiteral("feedMessages"), qint64(overview.feedMessages));
    root.insert(QStringLiteral("foldersNotListed"), unlisted);
    root.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(overview.warnings));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString OverviewText(const StoreOverview &overview)
{
    QString out = QStringLiteral("Mail folder: %1\n").arg(FileIO::displayPath(overview.mailFolder));
    QStringList versions;
    for (const QByteArray &name : overview.versionFolders)
        versions.append(FileIO::displayPath(name));
    out += QStringLiteral("Store versions: %1\n")
               .arg(versions.isEmpty() ? QStringLiteral("none") : versions.join(QStringLiteral(", ")));
    out += QStringLiteral("\nMailboxes, as the %1 output names them:\n")
               .arg(OutputFormatName(overview.options.format));
    // The three values go into one arg() call, which fills all places at once: with chained calls
    // a %2 in a mailbox name would be taken for a place to fill.
    for (const OverviewMailbox &mailbox : overview.mailboxes)
        out += QStringLiteral("  %1  %2%3\n")
                   .arg(FileIO::displayPath(mailbox.path), counted(mailbox.counts),
                       mailbox.chosen ? QString() : QStringLiteral("  (not chosen)"));
    if (!overview.accounts.isEmpty())
        out += QStringLiteral("\nAccounts:\n");
    for (const OverviewAccount &account : overview.accounts) {
        // The store folder relative to the mail folder, which it must start with: for /m and
        // /m/V10/A this drops 3 bytes, the slash included, and leaves V10/A. A mail folder ending
        // in a slash would cost one byte too many.
        const QByteArray below = account.account.folder.mid(overview.mailFolder.size() + 1);
        out += QStringLiteral("  %1  %2").arg(FileIO::displayPath(account.path), counted(account.counts));
        if (account.path != below)
            out += QStringLiteral("  (store folder %1, named by %2)")
                       .arg(FileIO::displayPath(below),
                           QString::fromLatin1(AccountNameSourceText(account.account.source)));
        out += QLatin1Char('\n');
    }
    // The mailbox number counts every one listed above, those not chosen included.
    out += QStringLiteral("\nTotal: %1 in %2 %3\n")
               .arg(counted(overview.total))
               .arg(overview.mailboxes.size())
               .arg(overview.mailboxes.size() == 1 ? QStringLiteral("mailbox") : QStringLiteral("mailboxes"));
    if (overview.passedOver)
        out += QStringLiteral("Passed over: %1 partial copies whose whole message lies beside them\n")
                   .arg(overview.passedOver);
    if (overview.feedMessages)
        out += QStringLiteral("Passed over: %1 messages of Apple's news feed\n").arg(overview.feedMessages);
    for (const QString &folder : overview.unlistedFolders)
        out += QStringLiteral("Could not be listed: %1\n").arg(folder);
    for (const QString &warning : overview.warnings)
        out += QStringLiteral("Warning: %1\n").arg(warning);
    return out;
}
