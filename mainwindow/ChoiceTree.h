#pragma once

#include "run/StoreOverview.h"

#include <QByteArray>
#include <QSet>

class QTreeWidget;
class QTreeWidgetItem;

// The tree of "Choose Mailboxes…": accounts, then the mailboxes below them
// level by level, each row with a check box, its messages and its size.
//
// A row's check box shows its mailbox and every mailbox below it: checked
// when all are chosen, unchecked when none is, partly checked otherwise.
// Clicking it (or Space) chooses or leaves out that mailbox and all below.
//
// A mailbox is known by a key that does not change when its account is
// renamed: its account's store folder and its path below the account.
namespace ChoiceTree {

enum Column { NameColumn, MessagesColumn, SizeColumn };

// The key of a mailbox of the overview.
QByteArray KeyOf(const StoreOverview &overview, const OverviewMailbox &mailbox);

// Fills the tree from the overview; the mailboxes whose keys are in leftOut
// are unchecked. Account rows are editable where accounts are named.
void Fill(QTreeWidget *tree, const StoreOverview &overview, const QSet<QByteArray> &leftOut,
    bool accountsRenamable);

// Chooses (or leaves out) the mailbox of the row and every mailbox below it,
// and shows the check boxes of the whole tree again.
void Choose(QTreeWidget *tree, QTreeWidgetItem *row, bool chosen);
void ChooseAll(QTreeWidget *tree, bool chosen);

// The keys of the mailboxes left out, and how many rows are mailboxes.
QSet<QByteArray> LeftOut(QTreeWidget *tree);

// The account (index into StoreOverview::accounts) of an account row, else -1.
int AccountOf(const QTreeWidgetItem *row);

} // namespace ChoiceTree
