#pragma once

#include "KeptMailboxChoice.h"
#include "output/OutputFormats.h"
#include "run/StoreOverview.h"

#include <QDialog>
#include <QSet>

class OverviewReader;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "Choose Mailboxes…": the mailboxes of the mail folder as the chosen format
// writes them, to check or leave out, with the accounts' names (which can be
// changed where the format names accounts) and "Skip duplicate messages".
// OK keeps the choice for that mail folder (KeptMailboxChoice.h); Cancel
// keeps the one made before. The store is read off the GUI thread; the
// window says so meanwhile.
//
// Created with a parent and hidden, not deleted, when closed.
class MailboxChooser : public QDialog
{
    Q_OBJECT

public:
    explicit MailboxChooser(QWidget *parent = nullptr);

    // Starts reading mailFolder for the tree of format, with the choice
    // kept for them. Call before showing the window.
    void load(const QString &mailFolder, OutputFormat format);
    bool isReading() const;

    // The overview read last, its mailboxes marked as chosen or not; after
    // OK, as it was kept.
    const StoreOverview &overview() const { return m_overview; }
    QTreeWidget *tree() const { return m_tree; }

public slots:
    // Keeps the choice; refused while nothing is chosen.
    void accept() override;

private:
    void buildForm();
    int treeHeight() const;
    void fitToScreen();
    void readStore();
    void showOverview(const StoreOverview &overview);
    void rowChanged(QTreeWidgetItem *row, int column);
    void rename(const QString &typed, int account);
    void chooseAll(bool chosen);
    void showSummary();
    KeptMailboxChoice choiceShown() const;

    QLabel *m_intro = nullptr;
    QLabel *m_namingNote = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_reading = nullptr;
    QTreeWidget *m_tree = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_all = nullptr;
    QPushButton *m_none = nullptr;
    QCheckBox *m_duplicates = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    OverviewReader *m_reader = nullptr;

    QString m_mailFolder;
    OutputFormat m_format = OutputFormat::Rge;
    KeptMailboxChoice m_kept; // as loaded; the account names as changed here
    bool m_keysFromPaths = false; // the next overview turns the kept paths into keys
    QSet<QByteArray> m_leftOut; // keys (ChoiceTree::KeyOf) of the mailboxes left out
    StoreOverview m_overview;
};
