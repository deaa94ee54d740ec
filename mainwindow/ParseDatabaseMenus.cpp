#include "ParseDatabase.h"

#include "HelpActions.h"
#include "ImapAccountDialog.h"
#include "OutputFormatChoice.h"
#include "UpdateCommands.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

void QParseDatabase::createActions()
{
    const auto action = [this](const QString &text, void (QParseDatabase::*slot)(), QAction::MenuRole role) {
        QAction *created = new QAction(text, this);
        connect(created, &QAction::triggered, this, slot);
        created->setMenuRole(role);
        return created;
    };
    m_helpTopicsAction = action(tr("&Help Topics..."), &QParseDatabase::OpenHelp, QAction::TextHeuristicRole);
    m_aboutAction = action(tr("&About Mailferry"), &QParseDatabase::OpenAboutProduct, QAction::AboutRole);
    m_licenseAction = action(
        tr("&License Agreement"), &QParseDatabase::OnLicenseAgreement, QAction::ApplicationSpecificRole);
    m_emailSupportAction
        = action(tr("&Email to Orvane Support"), &QParseDatabase::OnEmailSupport, QAction::TextHeuristicRole);
    m_viewSupportAction
        = action(tr("View &Support Section"), &QParseDatabase::OnViewSupport, QAction::TextHeuristicRole);
    m_enquiryAction
        = action(tr("&Generate Enquiry"), &QParseDatabase::OnGenerateTicket, QAction::TextHeuristicRole);
    m_knowledgeBaseAction = action(
        tr("View &Knowledge Base Articles"), &QParseDatabase::OnKnowledgeBase, QAction::TextHeuristicRole);
    m_checkUpdateAction = action(
        tr("Check for &Updates..."), &QParseDatabase::OnCheckUpdate, QAction::ApplicationSpecificRole);
    m_chooseAction = action(
        tr("Choose &Mailboxes\u2026"), &QParseDatabase::chooseMailboxes, QAction::ApplicationSpecificRole);

    // The application's Quit command: the same close rules as the window's
    // close button. On the Mac, Qt moves it into the application menu.
    m_quitAction = new QAction(tr("&Quit Mailferry"), this);
    // Where the platform names no Quit key (a bare X server, a test's
    // offscreen screen), Ctrl+Q all the same.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty())
        quitKeys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setShortcuts(quitKeys);
    m_quitAction->setMenuRole(QAction::QuitRole);
    connect(m_quitAction, &QAction::triggered, this, &QWidget::close);
    addAction(m_quitAction);

    createFormatChoice();
}

// "Save As": one of the three outputs, the last session's choice checked.
// The choice is kept as soon as it is made; a run that goes on keeps the
// format it was started with.
void QParseDatabase::createFormatChoice()
{
    m_formatGroup = new QActionGroup(this);
    m_formatGroup->setExclusive(true);
    const OutputFormat saved = SavedOutputFormat();
    for (const OutputFormat format : { OutputFormat::Rge, OutputFormat::Mbox, OutputFormat::Maildir }) {
        QAction *entry = new QAction(OutputFormatMenuText(format), this);
        entry->setCheckable(true);
        entry->setChecked(format == saved);
        entry->setData(int(format));
        entry->setMenuRole(QAction::NoRole);
        m_formatGroup->addAction(entry);
        if (format == saved)
            m_lastFileFormat = entry;
        connect(entry, &QAction::triggered, this, [this, entry, format] {
            m_lastFileFormat = entry;
            SaveOutputFormat(format);
            showIntroduction();
        });
    }
    m_imapAction = new QAction(ImapMenuText(), this);
    m_imapAction->setCheckable(true);
    m_imapAction->setMenuRole(QAction::NoRole);
    m_formatGroup->addAction(m_imapAction);
    if (SavedChoiceIsImap())
        m_imapAction->setChecked(true);
    connect(m_imapAction, &QAction::triggered, this, &QParseDatabase::chooseImapAccount);
}

// The account is asked for at once; Cancel leaves the choice as it was.
void QParseDatabase::chooseImapAccount()
{
    if (!m_imapDialog)
        m_imapDialog = new ImapAccountDialog(this);
    else
        m_imapDialog->loadPreferences();
    const bool wasChosen = SavedChoiceIsImap();
    if (m_imapDialog->exec() == QDialog::Accepted)
        SaveImapChoice();
    else if (!wasChosen)
        m_lastFileFormat->setChecked(true);
    showIntroduction();
}

bool QParseDatabase::imapChosen() const
{
    return m_imapAction->isChecked();
}

OutputFormat QParseDatabase::chosenFormat() const
{
    const QAction *checked = m_formatGroup->checkedAction();
    return checked ? OutputFormat(checked->data().toInt()) : OutputFormat::Rge;
}

void QParseDatabase::createMenus()
{
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menuBar"));
    // The bar belongs to this window on every desktop, so the window looks the
    // same whether or not a global menu service happens to run.
    m_menuBar->setNativeMenuBar(false);

    m_productMenu = m_menuBar->addMenu(tr("&Mailferry"));
    m_productMenu->addAction(m_aboutAction);
    m_productMenu->addAction(m_licenseAction);
    m_productMenu->addAction(m_checkUpdateAction);
    m_productMenu->addSeparator();
    m_saveAsMenu = m_productMenu->addMenu(tr("&Save As"));
    m_saveAsMenu->addActions(m_formatGroup->actions());
    m_productMenu->addAction(m_chooseAction);
    connect(m_productMenu, &QMenu::aboutToShow, this, &QParseDatabase::updateChooseAction);
    m_productMenu->addSeparator();
    m_productMenu->addAction(m_quitAction);

    m_helpMenu = m_menuBar->addMenu(tr("&Help"));
    m_helpMenu->addAction(m_helpTopicsAction);
    m_helpMenu->addAction(m_emailSupportAction);
    m_helpMenu->addAction(m_viewSupportAction);
    m_helpMenu->addAction(m_enquiryAction);
    m_helpMenu->addAction(m_knowledgeBaseAction);

    placeMenuBar();
}

// The form is drawn for a window whose menu bar lives elsewhere. Here the bar
// sits on top of the window, so the form moves down by its height and the
// window grows by as much; the form keeps its own geometry below the bar.
void QParseDatabase::placeMenuBar()
{
    const int barHeight = m_menuBar->sizeHint().height();
    const QSize formSize = size();
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != m_menuBar)
            child->move(child->x(), child->y() + barHeight);
    }
    m_menuBar->setGeometry(0, 0, formSize.width(), barHeight);
    // First of the window's children, as it is seen first: screen readers
    // read the children in order.
    m_menuBar->lower();
    setFixedSize(formSize.width(), formSize.height() + barHeight);
}

void QParseDatabase::OpenHelp()
{
    HelpActions::OpenHelp();
}

void QParseDatabase::OnViewSupport()
{
    HelpActions::OnViewSupport();
}

void QParseDatabase::OnGenerateTicket()
{
    HelpActions::OnGenerateTicket();
}

void QParseDatabase::OnKnowledgeBase()
{
    HelpActions::OnKnowledgeBase();
}

void QParseDatabase::OpenAboutProduct()
{
    HelpActions::OpenAboutProduct(this);
}

void QParseDatabase::OnLicenseAgreement()
{
    HelpActions::OnLicenseAgreement();
}

void QParseDatabase::OnEmailSupport()
{
    HelpActions::OnEmailSupport();
}

void QParseDatabase::OnCheckUpdate()
{
    CheckForUpdatesOnRequest(this);
}
