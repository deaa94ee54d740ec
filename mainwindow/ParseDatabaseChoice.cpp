#include "ParseDatabase.h"

#include "ImapAccountDialog.h"
#include "KeptMailboxChoice.h"
#include "MailboxChooser.h"
#include "OutputFormatChoice.h"
#include "OverviewReader.h"
#include "run/JobState.h"

#include <QFileInfo>
#include <QLabel>
#include <QMenu>

// The chosen mailboxes are shown on the folder label's line, at the right
// end of the folder field, and read before the field.
void QParseDatabase::createChoiceLine()
{
    m_choiceLabel = new QLabel(this);
    m_choiceLabel->setObjectName(QStringLiteral("mailboxChoiceLabel"));
    m_choiceLabel->setFont(label->font());
    m_choiceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int left = label->geometry().right() + 1;
    m_choiceLabel->setGeometry(
        left, label->y(), textEdit_FileSelected->geometry().right() + 1 - left, label->height());
    m_choiceLabel->stackUnder(textEdit_FileSelected);
    m_choiceLabel->hide();
    m_choiceReader = new OverviewReader(this);
    connect(m_choiceReader, &OverviewReader::ready, this, [this](StoreOverview overview) {
        // A reading for a folder or format no longer shown says nothing.
        const QString folder = textEdit_FileSelected->text();
        if (overview.mailFolder != MailFolderBytes(folder) || overview.options.format != choiceTreeFormat())
            return;
        KeptMailboxChoice kept = LoadMailboxChoice(folder, choiceTreeFormat());
        const KeptMailboxChoice before = kept;
        ApplyKeptChoice(overview, kept);
        // Mailboxes that have gone from the store are no longer named.
        if (kept != before)
            SaveMailboxChoice(folder, choiceTreeFormat(), kept);
        m_choiceLabel->setText(ChosenMailboxesText(overview));
        m_choiceLabel->setVisible(!m_choiceLabel->text().isEmpty());
    });
}

// Where the next Convert goes, on its own line below the instruction: the
// format chosen under "Save As", or the account and its folder.
void QParseDatabase::createDestinationLine()
{
    m_destinationLabel = new QLabel(this);
    m_destinationLabel->setObjectName(QStringLiteral("destinationLabel"));
    m_destinationLabel->setFont(label_2->font());
    m_destinationLabel->setTextFormat(Qt::PlainText);
    const QRect instruction = label_2->geometry();
    m_destinationLabel->setGeometry(instruction.x(), instruction.bottom() + 1,
        textEdit_FileSelected->geometry().right() + 1 - instruction.x(), instruction.height());
}

QString QParseDatabase::destinationText() const
{
    if (!imapChosen())
        return tr("Save As: %1").arg(OutputFormatMenuText(chosenFormat()).remove(QLatin1Char('&')));
    const ImapDestination account
        = m_imapDialog ? m_imapDialog->destination() : ImapAccountDialog::savedDestination();
    if (account.host.isEmpty())
        return tr("Save As: an IMAP account, not set up yet");
    if (account.root.isEmpty())
        return tr("Save As: %1").arg(account.accountText());
    return tr("Save As: %1, folder %2").arg(account.accountText(), account.root.join(QLatin1Char('/')));
}

void QParseDatabase::showDestination()
{
    if (!m_destinationLabel || !m_formatGroup)
        return;
    const QString text = destinationText();
    const QString shown = m_destinationLabel->fontMetrics().elidedText(
        text, Qt::ElideMiddle, m_destinationLabel->contentsRect().width());
    m_destinationLabel->setText(shown);
    m_destinationLabel->setToolTip(shown == text ? QString() : text);
    m_destinationLabel->setAccessibleName(text);
}

// The IMAP upload lays its mailboxes out as the Maildir output does.
OutputFormat QParseDatabase::choiceTreeFormat() const
{
    return imapChosen() ? OutputFormat::Maildir : chosenFormat();
}

ConversionOptions QParseDatabase::chosenOptions() const
{
    return ConversionOptionsFor(MailFolderBytes(MailFolderPath), choiceTreeFormat(),
        LoadMailboxChoice(MailFolderPath, choiceTreeFormat()));
}

// "N of M mailboxes" for the folder shown and the format chosen. Counting
// them takes a look at the store, off the GUI thread; nothing is read when
// every mailbox is chosen.
void QParseDatabase::showMailboxChoice()
{
    if (!m_choiceLabel || !m_formatGroup)
        return;
    m_choiceLabel->clear();
    m_choiceLabel->hide();
    updateChooseAction();
    const QString folder = textEdit_FileSelected->text();
    const OutputFormat format = choiceTreeFormat();
    if (folder.isEmpty() || LoadMailboxChoice(folder, format).leftOut.isEmpty() || !QFileInfo(folder).isDir())
        return;
    const QByteArray bytes = MailFolderBytes(folder);
    m_choiceReader->read(bytes, OverviewOptionsFor(bytes, format, LoadMailboxChoice(folder, format)));
}

void QParseDatabase::updateChooseAction()
{
    if (m_chooseAction)
        m_chooseAction->setEnabled(QFileInfo(textEdit_FileSelected->text()).isDir());
}

// Opens the window over the main window without waiting for it: the store
// is read while it shows. OK shows the new choice on the main window.
void QParseDatabase::chooseMailboxes()
{
    updateChooseAction();
    if (!m_chooseAction->isEnabled())
        return;
    if (!m_chooser) {
        m_chooser = new MailboxChooser(this);
        connect(m_chooser, &QDialog::accepted, this, [this] {
            m_choiceLabel->setText(ChosenMailboxesText(m_chooser->overview()));
            m_choiceLabel->setVisible(!m_choiceLabel->text().isEmpty());
        });
    }
    m_chooser->load(textEdit_FileSelected->text(), choiceTreeFormat());
    m_chooser->open();
}
