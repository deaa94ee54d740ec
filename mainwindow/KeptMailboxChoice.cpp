/*
 * Keeps, for each mail folder, the mailboxes left out, the account names and the duplicates
 * setting in the preferences, and turns them into options for reading the overview and for
 * converting. Loading and saving meet in one settings group per folder; only the left-out list
 * differs by tree, while the names and the duplicates setting serve both. ApplyKeptChoice()
 * carries the kept paths onto an overview that was read and drops those it does not find there.
 */
#include "KeptMailboxChoice.h"

#include "FileIO.h"
#include "OutputFormatChoice.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QVariantList>

namespace {

// Gives the free function ChosenMailboxesText() a tr() with a context of its own.
struct ChoiceText
{
    Q_DECLARE_TR_FUNCTIONS(MailboxChoice)
};

// One group per mail folder, named by a digest of its path (a path holds
// "/", which the store takes for groups), with the path itself inside.
QString groupOf(const QByteArray &mailFolder)
{
    return QStringLiteral("MailboxChoice/")
        + QString::fromLatin1(QCryptographicHash::hash(mailFolder, QCryptographicHash::Sha1).toHex());
}

QString leftOutKey(OutputFormat format)
{
    return NamesAccounts(format) ? QStringLiteral("LeftOutOfNamedTree")
                                 : QStringLiteral("LeftOutOfStoreTree");
}

QVariantList toVariants(const QList<QByteArray> &list)
{
    QVariantList variants;
    for (const QByteArray &bytes : list)
        variants.append(bytes);
    return variants;
}

// A key that was never saved reads as an invalid variant and gives an empty list.
QList<QByteArray> toBytes(const QVariant &value)
{
    QList<QByteArray> list;
    for (const QVariant &variant : value.toList())
        list.append(variant.toByteArray());
    return list;
}

QByteArray withFolder(const QByteArray &mailFolder, const QByteArray &below)
{
    return mailFolder + '/' + below;
}

} // namespace

QByteArray MailFolderBytes(const QString &mailFolder)
{
    const QByteArray trimmed = FileIO::withoutTrailingSlashes(QFile::encodeName(mailFolder));
    // The root folder becomes empty, so that withFolder() makes "/V10" of it and not "//V10".
    return trimmed == "/" ? QByteArray() : trimmed;
}

bool NamesAccounts(OutputFormat format)
{
    return format != OutputFormat::Rge;
}

KeptMailboxChoice LoadMailboxChoice(const QString &mailFolder, OutputFormat format)
{
    const QByteArray folder = MailFolderBytes(mailFolder);
    const std::unique_ptr<QSettings> preferences = WindowPreferences();
    preferences->beginGroup(groupOf(folder));
    KeptMailboxChoice choice;
    // A digest that happens to match another folder's is no choice of this one.
    if (preferences->value(QStringLiteral("Folder")).toByteArray() != folder)
        return choice;
    choice.leftOut = toBytes(preferences->value(leftOutKey(format)));
    const QList<QByteArray> names = toBytes(preferences->value(QStringLiteral("AccountNames")));
    // Folders and names alternate in one flat list; a last folder without a name is passed over,
    // so five entries give two pairs.
    for (qsizetype i = 0; i + 1 < names.size(); i += 2)
        choice.accountNames.insert(names[i], names[i + 1]);
    choice.skipDuplicates = preferences->value(QStringLiteral("SkipDuplicates"), false).toBool();
    return choice;
}

void SaveMailboxChoice(const QString &mailFolder, OutputFormat format, const KeptMailboxChoice &choice)
{
    const QByteArray folder = MailFolderBytes(mailFolder);
    const std::unique_ptr<QSettings> preferences = WindowPreferences();
    preferences->beginGroup(groupOf(folder));
    preferences->setValue(QStringLiteral("Folder"), folder);
    // Replaces the list of this format's tree only; the one of the other tree stays as it was.
    preferences->setValue(leftOutKey(format), toVariants(choice.leftOut));
    QList<QByteArray> names;
    for (auto it = choice.accountNames.cbegin(); it != choice.accountNames.cend(); ++it)
        names << it.key() << it.value();
    // Shared by both trees, so a caller saving for Rge has to pass on the names it loaded, or they
    // are lost.
    preferences->setValue(QStringLiteral("AccountNames"), toVariants(names));
    preferences->setValue(QStringLiteral("SkipDuplicates"), choice.skipDuplicates);
}

OverviewOptions OverviewOptionsFor(
    const QByteArray &mailFolder, OutputFormat format, const KeptMailboxChoice &choice)
{
    OverviewOptions options;
    options.format = format;
    if (NamesAccounts(format)) {
        // A name kept for "V10/X" in "/home/a/Mail" is filed under "/home/a/Mail/V10/X".
        for (auto it = choice.accountNames.cbegin(); it != choice.accountNames.cend(); ++it)
            options.ownNames.insert(withFolder(mailFolder, it.key()), it.value());
    }
    return options;
}

ConversionOptions ConversionOptionsFor(
    const QByteArray &mailFolder, OutputFormat format, const KeptMailboxChoice &choice)
{
    ConversionOptions options;
    for (const QByteArray &path : choice.leftOut)
        options.choice.except.append(LiteralMailboxPattern(path));
    // Taken from the overview's options, since the left-out paths were written with those names.
    options.accountNames = OverviewOptionsFor(mailFolder, format, choice).ownNames;
    options.skipDuplicates = choice.skipDuplicates;
    return options;
}

void ApplyKeptChoice(StoreOverview &overview, KeptMailboxChoice &choice)
{
    QList<QByteArray> stillThere;
    // The list is rebuilt from the overview, in its order; an overview without mailboxes leaves it
    // empty.
    for (OverviewMailbox &mailbox : overview.mailboxes) {
        mailbox.chosen = !choice.leftOut.contains(mailbox.path);
        if (!mailbox.chosen)
            stillThere.append(mailbox.path);
    }
    choice.leftOut = stillThere;
}

QString ChosenMailboxesText(const StoreOverview &overview)
{
    qsizetype chosen = 0;
    for (const OverviewMailbox &mailbox : overview.mailboxes)
        chosen += mailbox.chosen ? 1 : 0;
    // Also true of an overview without mailboxes, 0 of 0.
    if (chosen == overview.mailboxes.size())
        return QString();
    return ChoiceText::tr("%1 of %n mailboxes", nullptr, int(overview.mailboxes.size()))
        .arg(QLocale().toString(chosen));
}
