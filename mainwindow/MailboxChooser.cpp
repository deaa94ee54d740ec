/*
 * Shows the mailboxes of a mail folder as a tree of check boxes and saves what was left out when
 * the dialog is accepted. load() takes the kept choice and starts a reading; the reader's ready
 * signal brings the result to showOverview(), which fills the tree and enables the controls again.
 * From then on m_leftOut, a set of keys and not of paths, holds the choice, because renaming an
 * account reads the store again and can change the paths. accept() turns the keys back into the
 * paths of the latest overview.
 */
#include "MailboxChooser.h"

#include "ChoiceTree.h"
#include "FileIO.h"
#include "OverviewReader.h"
#include "ScreenFit.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The tree shows this many rows where the screen has room for them; lower
// screens take from it (down to SmallestTree) so that the buttons stay in view.
constexpr int TreeRows = 20;
// In pixels. The tree stops shrinking here even if the window is then still too high for the
// screen.
constexpr int SmallestTree = 80;
// The status line has room for this many lines, shown or not, so that the
// window keeps its size when a reading ends in a message.
constexpr int StatusLines = 3;

QString introText(OutputFormat format)
{
    const QString check = MailboxChooser::tr(
        "Check the mailboxes to convert; Space checks or clears the selected one and all below it.");
    return check + QLatin1Char(' ')
        + (NamesAccounts(format)
                ? MailboxChooser::tr("Each account becomes a folder of the name shown: select it and "
                                     "press F2 to give it another.")
                : MailboxChooser::tr("The RGE file keeps the mail folder's own folder names."));
}

// The two trees name mailboxes differently (the archive by the store's
// folders, the others by account), so each keeps its own choice. When the
// other one has a choice, the user is told that it is not the one shown.
QString namingNote(const QString &mailFolder, OutputFormat format)
{
    const bool namesAccounts = NamesAccounts(format);
    // Mbox stands for every format that names accounts, as they share one left-out list.
    const OutputFormat other = namesAccounts ? OutputFormat::Rge : OutputFormat::Mbox;
    if (LoadMailboxChoice(mailFolder, other).leftOut.isEmpty())
        return QString();
    return namesAccounts
        ? MailboxChooser::tr("The mailboxes chosen for the RGE file are kept for it: it names them as the "
                             "mail folder does, so that choice is not used here.")
        : MailboxChooser::tr("The mailboxes chosen for mbox, Maildir and the upload are kept for them: they "
                             "name accounts, so that choice is not used here.");
}

} // namespace

// The form has to be built before fitToScreen(), which measures the finished layout and resizes
// the tree in it.
MailboxChooser::MailboxChooser(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Choose Mailboxes"));
    setObjectName(QStringLiteral("MailboxChooser"));
    m_reader = new OverviewReader(this);
    connect(m_reader, &OverviewReader::ready, this, &MailboxChooser::showOverview);
    buildForm();
    fitToScreen();
}

void MailboxChooser::buildForm()
{
    m_intro = new QLabel;
    m_intro->setObjectName(QStringLiteral("introLabel"));
    m_intro->setWordWrap(true);
    m_namingNote = new QLabel;
    m_namingNote->setObjectName(QStringLiteral("namingNote"));
    m_namingNote->setWordWrap(true);
    m_namingNote->hide();
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_status->setFixedHeight(m_status->fontMetrics().lineSpacing() * StatusLines);
    m_reading = new QProgressBar;
    m_reading->setObjectName(QStringLiteral("readingBar"));
    m_reading->setRange(0, 0); // busy: the number of folders is not known ahead
    m_reading->setAccessibleName(tr("Reading the mail folder"));
    // The layout holds the window at its size hint, so without this the window would shrink when a
    // line is hidden after a reading and grow again at the next one.
    for (QWidget *line : { static_cast<QWidget *>(m_status), static_cast<QWidget *>(m_reading) }) {
        QSizePolicy keepRoom = line->sizePolicy();
        keepRoom.setRetainSizeWhenHidden(true);
        line->setSizePolicy(keepRoom);
    }

    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("mailboxTree"));
    m_tree->setAccessibleName(tr("Mailboxes"));
    m_tree->setHeaderLabels({ tr("Mailbox"), tr("Messages"), tr("Size") });
    m_tree->header()->setStretchLastSection(false);
    // The names take the width the other columns leave; the last column would take it otherwise.
    m_tree->header()->setSectionResizeMode(ChoiceTree::NameColumn, QHeaderView::Stretch);
    m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked);
    m_tree->setMinimumWidth(m_tree->fontMetrics().averageCharWidth() * 72);
    m_tree->setFixedHeight(treeHeight());
    // Sent for a changed check box and for an edited name alike; rowChanged() tells the two apart.
    connect(m_tree, &QTreeWidget::itemChanged, this, &MailboxChooser::rowChanged);

    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("summaryLabel"));
    m_all = new QPushButton(tr("Select &All"));
    m_all->setObjectName(QStringLiteral("selectAllButton"));
    m_all->setToolTip(tr("Check every mailbox"));
    m_none = new QPushButton(tr("Select &None"));
    m_none->setObjectName(QStringLiteral("selectNoneButton"));
    m_none->setToolTip(tr("Clear every mailbox, to check only the few to convert"));
    // Push buttons in a dialog are auto-default, so Enter could press one of these instead of OK.
    for (QPushButton *button : { m_all, m_none })
        button->setAutoDefault(false);
    connect(m_all, &QPushButton::clicked, this, [this] { chooseAll(true); });
    connect(m_none, &QPushButton::clicked, this, [this] { chooseAll(false); });
    m_duplicates = new QCheckBox(tr("Skip &duplicate messages"));
    m_duplicates->setObjectName(QStringLiteral("skipDuplicatesBox"));
    m_duplicates->setToolTip(
        tr("Writes a message once when other copies have the same Message-ID and the same text, apart "
           "from the header fields that mail programs add to each copy. The first copy found is "
           "written; a copy in Gmail's \u201cAll Mail\u201d only when there is no other. The report "
           "names every copy that was skipped."));

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &MailboxChooser::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &MailboxChooser::reject);

    auto *choices = new QHBoxLayout;
    choices->addWidget(m_all);
    choices->addWidget(m_none);
    choices->addStretch();
    choices->addWidget(m_duplicates);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_intro);
    layout->addWidget(m_namingNote);
    layout->addWidget(m_status);
    layout->addWidget(m_reading);
    layout->addWidget(m_tree);
    layout->addWidget(m_summary);
    layout->addLayout(choices);
    layout->addWidget(m_buttons);
    // A fixed size, as every window of the program has.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(m_tree, m_all);
    setTabOrder(m_all, m_none);
    setTabOrder(m_none, m_duplicates);
    setTabOrder(m_duplicates, m_buttons);
    // Text for the format set so far, so that the first measuring in fitToScreen() counts the
    // lines of an introduction; load() replaces it.
    m_intro->setText(introText(m_format));
}

// A header and TreeRows rows of check boxes and names.
int MailboxChooser::treeHeight() const
{
    // The higher of text and check box, plus 4 pixels: with text of 17 and a box of 16 a row takes
    // 21, and the twenty rows 420. The frame counts twice, for top and bottom.
    const int row = std::max(m_tree->fontMetrics().height(),
                        m_tree->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, m_tree))
        + 4;
    return m_tree->header()->sizeHint().height() + TreeRows * row + 2 * m_tree->frameWidth();
}

// With room for the reading line as well, so that the window does not grow
// past the screen when it shows.
void MailboxChooser::fitToScreen()
{
    adjustSize();
    const QMargins frame = WindowFrameAllowance();
    const int available = screen()->availableGeometry().height() - frame.top() - frame.bottom();
    // The tree alone gives up what is too much: a window of 900 pixels where 760 are free takes
    // 140 from it, so 450 becomes 310. A tree of 200 would stop at 80, not 60.
    const int excess = sizeHint().height() - available;
    if (excess > 0)
        m_tree->setFixedHeight(std::max(SmallestTree, treeHeight() - excess));
    adjustSize();
}

void MailboxChooser::load(const QString &mailFolder, OutputFormat format)
{
    m_mailFolder = mailFolder;
    m_format = format;
    m_kept = LoadMailboxChoice(mailFolder, format);
    m_duplicates->setChecked(m_kept.skipDuplicates);
    m_intro->setText(introText(format));
    m_namingNote->setText(namingNote(mailFolder, format));
    m_namingNote->setHidden(m_namingNote->text().isEmpty());
    m_leftOut.clear();
    // Tells showOverview() that the choice still consists of kept paths. It has to be set before
    // readStore(), as do m_kept and the format, which the reading is started with.
    m_keysFromPaths = true;
    m_overview = StoreOverview();
    readStore();
}

bool MailboxChooser::isReading() const
{
    return m_reader->isReading();
}

// Starts a reading with the names now in m_kept, for load() and rename(). The rows of the last
// reading stay in view but cannot be changed until showOverview() replaces them.
void MailboxChooser::readStore()
{
    m_status->setText(tr("Reading the mail folder %1\u2026").arg(m_mailFolder));
    m_status->show();
    m_reading->show();
    m_tree->setEnabled(false);
    for (QWidget *control : { static_cast<QWidget *>(m_all), static_cast<QWidget *>(m_none) })
        control->setEnabled(false);
    // Enabled again by showSummary(), which also looks at what is checked.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    const QByteArray folder = MailFolderBytes(m_mailFolder);
    m_reader->read(folder, OverviewOptionsFor(folder, m_format, m_kept));
}

void MailboxChooser::showOverview(const StoreOverview &overview)
{
    m_overview = overview;
    // Only for the first overview after load(), which was read with the same names the paths were
    // kept with. After a rename from "Work" to "Office" a kept "Work/Inbox" would no longer match
    // "Office/Inbox", and the mailbox would come back checked.
    if (m_keysFromPaths) {
        m_keysFromPaths = false;
        // The kept paths become keys, which hold across renames.
        ApplyKeptChoice(m_overview, m_kept);
        for (const OverviewMailbox &mailbox : std::as_const(m_overview.mailboxes)) {
            if (!mailbox.chosen)
                m_leftOut.insert(ChoiceTree::KeyOf(m_overview, mailbox));
        }
    }
    ChoiceTree::Fill(m_tree, m_overview, m_leftOut, NamesAccounts(m_format));
    m_reading->hide();
    m_tree->setEnabled(true);
    for (QWidget *control : { static_cast<QWidget *>(m_all), static_cast<QWidget *>(m_none) })
        control->setEnabled(true);
    // At most three of the unreadable folders are named, the first ones, so that the message stays
    // short.
    if (m_overview.mailboxes.isEmpty())
        m_status->setText(tr("No mailbox in %1 holds messages.").arg(m_mailFolder));
    else if (!m_overview.unlistedFolders.isEmpty())
        m_status->setText(tr("These folders could not be read, and their mailboxes are missing here: %1")
                              .arg(m_overview.unlistedFolders.mid(0, 3).join(QStringLiteral("; "))));
    else
        m_status->clear();
    m_status->setHidden(m_status->text().isEmpty());
    // A message longer than its lines shows whole in the tool tip.
    m_status->setToolTip(m_status->text());
    // Space and F2 act on the current row, so there has to be one for the keyboard from the start.
    if (m_tree->topLevelItemCount() > 0 && !m_tree->currentItem())
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    m_tree->setFocus();
    // Comes last, and enables OK only if isReading() is false by now: the reader must have ended
    // its reading when it sends ready.
    showSummary();
}

void MailboxChooser::rowChanged(QTreeWidgetItem *row, int column)
{
    // The check box and the editable name are both in this column.
    if (column != ChoiceTree::NameColumn)
        return;
    // An account's row whose text differs from the path in the overview was renamed; when only its
    // check box changed, the text is still the same.
    const int account = ChoiceTree::AccountOf(row);
    if (account >= 0 && account < m_overview.accounts.size()
        && row->text(column) != FileIO::displayPath(m_overview.accounts[account].path)) {
        // After the editor has handed over its text and gone: the tree is
        // filled afresh.
        QMetaObject::invokeMethod(
            this, [this, name = row->text(column), account] { rename(name, account); }, Qt::QueuedConnection);
        return;
    }
    // A click (or Space) on a partly checked row checks it.
    if (row->checkState(column) == Qt::PartiallyChecked)
        return;
    // A full check or a clear is handed on to the tree, and the keys are then read back from it,
    // so that m_leftOut follows the check boxes.
    ChoiceTree::Choose(m_tree, row, row->checkState(column) == Qt::Checked);
    m_leftOut = ChoiceTree::LeftOut(m_tree);
    showSummary();
}

// The tree is read again with the new name: the engine decides the paths
// (two accounts of one name, say), and the choice follows by its keys.
void MailboxChooser::rename(const QString &typed, int account)
{
    // The call was queued, so a new reading may have begun or the accounts may have changed since
    // the name was typed; the index is checked again.
    if (isReading() || account >= m_overview.accounts.size())
        return;
    const QString name = typed.trimmed();
    const QByteArray folder = m_overview.accounts[account].account.folder;
    // The reverse of the full path the options are made with: "/home/a/Mail" has 12 bytes, so the
    // folder "/home/a/Mail/V10/X" is cut after 13, slash included, and leaves "V10/X". For the
    // root folder, whose bytes are empty, only the slash goes.
    const QByteArray below = folder.mid(MailFolderBytes(m_mailFolder).size() + 1);
    // Nothing is kept of such a name: filling the tree from the unchanged overview puts the old
    // name back in the row, with the check boxes as they were.
    if (name.contains(QLatin1Char('/'))) {
        ChoiceTree::Fill(m_tree, m_overview, ChoiceTree::LeftOut(m_tree), NamesAccounts(m_format));
        m_status->setText(tr("An account's name cannot hold \u201c/\u201d: it is one folder."));
        m_status->show();
        return;
    }
    // Changes m_kept only. The name reaches the preferences with accept(); after Cancel the next
    // load() reads the old names again.
    if (name.isEmpty())
        m_kept.accountNames.remove(below); // back to the name the store gives
    else
        m_kept.accountNames.insert(below, name.toUtf8());
    // Taken before the reading, because showOverview() fills the new tree from this set.
    m_leftOut = ChoiceTree::LeftOut(m_tree);
    readStore();
}

void MailboxChooser::chooseAll(bool chosen)
{
    ChoiceTree::ChooseAll(m_tree, chosen);
    m_leftOut = ChoiceTree::LeftOut(m_tree);
    showSummary();
}

// Counts from the overview and the left-out keys, not from the rows, so m_leftOut has to be up to
// date before the call.
void MailboxChooser::showSummary()
{
    qsizetype chosen = 0;
    OverviewCounts counts;
    for (const OverviewMailbox &mailbox : std::as_const(m_overview.mailboxes)) {
        if (m_leftOut.contains(ChoiceTree::KeyOf(m_overview, mailbox)))
            continue;
        ++chosen;
        counts.add(mailbox.counts);
    }
    const qsizetype all = m_overview.mailboxes.size();
    m_summary->setText(chosen == 0 && all > 0 ? tr("No mailbox is checked: check at least one to convert.")
                                              : tr("%1 of %2 mailboxes checked: %3 messages, %4")
                                                    .arg(QLocale().toString(chosen), QLocale().toString(all),
                                                        QLocale().toString(counts.messages),
                                                        QLocale().formattedDataSize(qint64(counts.bytes))));
    // With 14 mailboxes and none checked OK is off. With no mailboxes at all it stays on, so that
    // the duplicates setting can still be saved.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!isReading() && (chosen > 0 || all == 0));
}

// Starts from m_kept to carry the account names along, also for Rge, where they are not shown. The
// left-out paths are written anew from the latest overview, so they hold the names given in this
// dialog.
KeptMailboxChoice MailboxChooser::choiceShown() const
{
    KeptMailboxChoice choice = m_kept;
    choice.leftOut.clear();
    for (const OverviewMailbox &mailbox : m_overview.mailboxes) {
        if (m_leftOut.contains(ChoiceTree::KeyOf(m_overview, mailbox)))
            choice.leftOut.append(mailbox.path);
    }
    choice.skipDuplicates = m_duplicates->isChecked();
    return choice;
}

void MailboxChooser::accept()
{
    // The slot can be called without a click on OK, so the button's state is asked here too;
    // nothing is saved during a reading or with every mailbox cleared.
    if (isReading() || !m_buttons->button(QDialogButtonBox::Ok)->isEnabled())
        return;
    KeptMailboxChoice choice = choiceShown();
    SaveMailboxChoice(m_mailFolder, m_format, choice);
    // Clicks change only m_leftOut; this brings the chosen marks in m_overview into line with what
    // was saved.
    ApplyKeptChoice(m_overview, choice);
    QDialog::accept();
}
