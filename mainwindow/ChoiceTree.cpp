#include "ChoiceTree.h"

#include "FileIO.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace ChoiceTree {

namespace {

// What a row stands for, beside its texts.
enum Role {
    KeyRole = Qt::UserRole, // a mailbox's key; empty for an account or a level that holds no messages
    ChosenRole, // a mailbox row: whether the mailbox itself is converted
    AccountRole, // an account row: its index; -1 for every other row
};

struct TreeText
{
    Q_DECLARE_TR_FUNCTIONS(ChooseMailboxes)
};

QString shown(const QByteArray &name)
{
    return FileIO::displayPath(name);
}

void showCounts(QTreeWidgetItem *row, const OverviewCounts &counts)
{
    QString messages = QLocale().toString(counts.messages);
    if (counts.partial > 0)
        messages = TreeText::tr("%1 (%2 partial)").arg(messages, QLocale().toString(counts.partial));
    row->setText(MessagesColumn, messages);
    row->setText(SizeColumn, QLocale().formattedDataSize(qint64(counts.bytes)));
    row->setTextAlignment(MessagesColumn, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
}

QTreeWidgetItem *newRow(QTreeWidgetItem *parent, QTreeWidget *tree, const QString &name)
{
    auto *row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    row->setText(NameColumn, name);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    row->setData(NameColumn, AccountRole, -1);
    return row;
}

// The row of the level "path" below top (an account's row, or the tree's
// top for mailboxes outside any account), made with the levels above it.
QTreeWidgetItem *rowAt(QTreeWidget *tree, QTreeWidgetItem *top, const QByteArray &path,
    QHash<QByteArray, QTreeWidgetItem *> &rows, const QByteArray &scope)
{
    if (path.isEmpty())
        return top;
    const QByteArray id = scope + '\0' + path;
    if (QTreeWidgetItem *known = rows.value(id))
        return known;
    const qsizetype slash = path.lastIndexOf('/');
    QTreeWidgetItem *parent = slash < 0 ? top : rowAt(tree, top, path.left(slash), rows, scope);
    QTreeWidgetItem *row = newRow(parent, tree, shown(path.mid(slash + 1)));
    rows.insert(id, row);
    return row;
}

// Shows the row's check box from its own mailbox and the rows below it;
// returns {some chosen, some left out}.
std::pair<bool, bool> refresh(QTreeWidgetItem *row)
{
    bool someChosen = false;
    bool someLeftOut = false;
    if (!row->data(NameColumn, KeyRole).toByteArray().isEmpty()) {
        const bool chosen = row->data(NameColumn, ChosenRole).toBool();
        someChosen = chosen;
        someLeftOut = !chosen;
    }
    for (int i = 0; i < row->childCount(); ++i) {
        const auto [chosen, leftOut] = refresh(row->child(i));
        someChosen = someChosen || chosen;
        someLeftOut = someLeftOut || leftOut;
    }
    row->setCheckState(NameColumn,
        someChosen && someLeftOut ? Qt::PartiallyChecked
            : someChosen          ? Qt::Checked
                                  : Qt::Unchecked);
    return { someChosen, someLeftOut };
}

void refreshAll(QTreeWidget *tree)
{
    const QSignalBlocker quiet(tree);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        refresh(tree->topLevelItem(i));
}

void setChosen(QTreeWidgetItem *row, bool chosen)
{
    if (!row->data(NameColumn, KeyRole).toByteArray().isEmpty())
        row->setData(NameColumn, ChosenRole, chosen);
    for (int i = 0; i < row->childCount(); ++i)
        setChosen(row->child(i), chosen);
}

void collectLeftOut(const QTreeWidgetItem *row, QSet<QByteArray> &leftOut)
{
    const QByteArray key = row->data(NameColumn, KeyRole).toByteArray();
    if (!key.isEmpty() && !row->data(NameColumn, ChosenRole).toBool())
        leftOut.insert(key);
    for (int i = 0; i < row->childCount(); ++i)
        collectLeftOut(row->child(i), leftOut);
}

} // namespace

QByteArray KeyOf(const StoreOverview &overview, const OverviewMailbox &mailbox)
{
    if (mailbox.account < 0)
        return '\0' + mailbox.path;
    const OverviewAccount &account = overview.accounts[mailbox.account];
    const QByteArray below = mailbox.path.startsWith(account.path + '/')
        ? mailbox.path.mid(account.path.size() + 1)
        : mailbox.path == account.path ? QByteArray()
                                       : mailbox.path;
    return account.account.folder + '\0' + below;
}

void Fill(
    QTreeWidget *tree, const StoreOverview &overview, const QSet<QByteArray> &leftOut, bool accountsRenamable)
{
    const QSignalBlocker quiet(tree);
    tree->clear();
    QHash<int, QTreeWidgetItem *> accounts;
    for (qsizetype i = 0; i < overview.accounts.size(); ++i) {
        const OverviewAccount &account = overview.accounts[i];
        if (account.counts.messages == 0)
            continue; // nothing in it to convert
        QTreeWidgetItem *row = newRow(nullptr, tree, shown(account.path));
        row->setData(NameColumn, AccountRole, int(i));
        if (accountsRenamable) {
            row->setFlags(row->flags() | Qt::ItemIsEditable);
            row->setToolTip(NameColumn,
                TreeText::tr(
                    "The account's mailboxes go into a folder of this name. Press F2 to rename it."));
        }
        showCounts(row, account.counts);
        accounts.insert(int(i), row);
    }
    QHash<QByteArray, QTreeWidgetItem *> rows;
    for (const OverviewMailbox &mailbox : overview.mailboxes) {
        QTreeWidgetItem *top = accounts.value(mailbox.account);
        const QByteArray key = KeyOf(overview, mailbox);
        const QByteArray below = key.mid(key.indexOf('\0') + 1);
        QTreeWidgetItem *row = top ? rowAt(tree, top, below, rows, QByteArray::number(mailbox.account))
                                   : rowAt(tree, nullptr, below, rows, QByteArray());
        if (!row)
            continue;
        row->setData(NameColumn, KeyRole, key);
        row->setData(NameColumn, ChosenRole, !leftOut.contains(key));
        if (row->data(NameColumn, AccountRole).toInt() < 0) {
            row->setToolTip(NameColumn, shown(mailbox.path));
            showCounts(row, mailbox.counts);
        }
    }
    refreshAll(tree);
    tree->expandAll();
    for (int column : { MessagesColumn, SizeColumn })
        tree->resizeColumnToContents(column);
}

void Choose(QTreeWidget *tree, QTreeWidgetItem *row, bool chosen)
{
    const QSignalBlocker quiet(tree);
    setChosen(row, chosen);
    refreshAll(tree);
}

void ChooseAll(QTreeWidget *tree, bool chosen)
{
    const QSignalBlocker quiet(tree);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        setChosen(tree->topLevelItem(i), chosen);
    refreshAll(tree);
}

QSet<QByteArray> LeftOut(QTreeWidget *tree)
{
    QSet<QByteArray> leftOut;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        collectLeftOut(tree->topLevelItem(i), leftOut);
    return leftOut;
}

int AccountOf(const QTreeWidgetItem *row)
{
    return row ? row->data(NameColumn, AccountRole).toInt() : -1;
}

} // namespace ChoiceTree
