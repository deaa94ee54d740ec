// What a screen reader learns about every window: each control's role and
// name, read through Qt's accessibility interfaces (which the AT-SPI bridge
// hands on to the desktop's screen reader), and the order it reads them in.
#include "EveryWindow.h"
#include "ProgressInfo.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTextEdit>
#include <QtTest>

namespace {

// Passes a null widget on as a null interface, so a test can look up a widget and check both steps
// with one QVERIFY.
QAccessibleInterface *accessible(QWidget *widget)
{
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

// The names of the window's visible controls in reading order: a depth-first
// walk of the accessible tree.
void collectReadingOrder(QAccessibleInterface *node, QStringList &order)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface *child = node->child(i);
        // Leaving out an invisible node leaves out its whole subtree as well, as a screen reader
        // would not reach what lies in it.
        if (!child || child->state().invisible)
            continue;
        // Parts such as the rows of a list can have no QObject behind them, and many helper
        // widgets have no object name. They add nothing to the order, but the walk still goes into
        // their children.
        if (QObject *object = child->object(); object && !object->objectName().isEmpty())
            order.append(object->objectName());
        // Called after the node's own name is added, so a container comes before what it holds:
        // "menuBar" before its entries. The node the walk starts from is not listed.
        collectReadingOrder(child, order);
    }
}

} // namespace

// Lets QtTest keep a role in a data column and QFETCH take it out again. It has to stand at global
// scope, before the first use of the type in addColumn.
Q_DECLARE_METATYPE(QAccessible::Role)

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds these slots by name. initTestCase runs once before the others; a slot ending in
    // _data runs before the test of the same name and fills the table whose rows that test is then
    // run with, once for each.
    void initTestCase();
    void rolesAndNames_data();
    void rolesAndNames();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void readingOrder_data();
    void readingOrder();
    void progressBarSpeaksItsValue();
    void comboBoxNamedByItsLabel();
    void folderFieldIsReadOnly();
};

void TestAccessibility::initTestCase()
{
    // A failure here makes QtTest skip the tests that follow, so none of them runs on windows that
    // were not prepared.
    QVERIFY(EveryWindow::Prepare());
}

// One row is one control: the window's name for Make, the widget's object name for Find, and the
// role and name expected of it. An empty object name stands for the window itself.
void TestAccessibility::rolesAndNames_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");

    const auto row = [](const char *window, const char *widget, QAccessible::Role role, const char *name) {
        // The title names the failing control in the output, as in "About: OkButton". An empty
        // widget name becomes "agreement: window", so the title still says what was looked at.
        QTest::addRow("%s: %s", window, *widget ? widget : "window")
            << QString::fromUtf8(window) << QString::fromUtf8(widget) << role << QString::fromUtf8(name);
    };
    // Answers are push buttons, never check boxes.
    row("agreement", "", QAccessible::Dialog, "License Agreement");
    row("agreement", "AgreementTextEdit", QAccessible::EditableText, "License Agreement");
    row("agreement", "DisagreeButton", QAccessible::Button, "Disagree");
    row("agreement", "AgreeButton", QAccessible::Button, "I Agree");
    // A frame, not a filler; the field named by its label.
    row("main window", "", QAccessible::Window, "Mailferry");
    // The name is compared whole, so the colon at its end counts.
    row("main window", "textEdit_FileSelected", QAccessible::EditableText, "Mail Folder Path:");
    row("main window", "browseEntourageButton", QAccessible::Button, "Browse");
    row("main window", "StartButton", QAccessible::Button, "Convert");
    row("progress sheet", "", QAccessible::Dialog, "Converting");
    row("progress sheet", "progressBar", QAccessible::ProgressBar, "Conversion progress");
    row("progress sheet", "stopButton", QAccessible::Button, "Stop");
    row("About", "", QAccessible::Dialog, "Mailferry");
    row("About", "label", QAccessible::StaticText, "Mailferry");
    row("About", "label_3", QAccessible::StaticText, "Product Information");
    row("About", "OkButton", QAccessible::Button, "OK");
    row("update check", "progressBar", QAccessible::ProgressBar, "Checking for updates");
    row("update offer", "", QAccessible::Dialog, "Software Update");
    row("update offer", "textEdit", QAccessible::EditableText, "New version details");
    row("update offer", "CancelButton", QAccessible::Button, "Cancel");
    row("update offer", "UpdateButton", QAccessible::Button, "Update");
    row("major update offer", "", QAccessible::Dialog, "Software Update");
    row("major update offer", "textEdit", QAccessible::EditableText, "New version details");
    // The same object name as in the plain update offer, but another spoken name: "Install" here,
    // "Update" there.
    row("major update offer", "UpdateButton", QAccessible::Button, "Install");
    row("download", "", QAccessible::Dialog, "Software Update");
    row("download", "ExeDownLoadProgressBar", QAccessible::ProgressBar, "Download progress");
    // Looked up in the finished state, for which the builder shows this button and hides the
    // progress widgets.
    row("download finished", "OkButton", QAccessible::Button, "OK");
    // A combo box is named by its label; the entry it shows is its value.
    row("IMAP account", "", QAccessible::Dialog, "IMAP Account");
    row("IMAP account", "serverEdit", QAccessible::EditableText, "Server");
    row("IMAP account", "securityBox", QAccessible::ComboBox, "Security");
    row("IMAP account", "rememberBox", QAccessible::CheckBox, "Remember password in the keyring");
    row("choose mailboxes", "", QAccessible::Dialog, "Choose Mailboxes");
    row("choose mailboxes", "mailboxTree", QAccessible::Tree, "Mailboxes");
    row("choose mailboxes", "selectAllButton", QAccessible::Button, "Select All");
    row("choose mailboxes", "selectNoneButton", QAccessible::Button, "Select None");
    row("choose mailboxes", "skipDuplicatesBox", QAccessible::CheckBox, "Skip duplicate messages");
}

void TestAccessibility::rolesAndNames()
{
    QFETCH(QString, window);
    QFETCH(QString, widget);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);

    const std::unique_ptr<QWidget> made = EveryWindow::Make(window);
    // Shown first, so that the roles and names are read from the window as a user would meet it.
    made->show();
    QAccessibleInterface *control = accessible(EveryWindow::Find(made.get(), widget));
    // Catches a misspelt object name as well as a widget without an interface. QVERIFY leaves the
    // function on failure, so the two lines below never use a null pointer.
    QVERIFY(control);
    QCOMPARE(control->role(), role);
    QCOMPARE(control->text(QAccessible::Name), name);
}

void TestAccessibility::everyControlIsNamed_data()
{
    QTest::addColumn<QString>("window");
    // The rows come from the table of windows itself, so a window added there is tested here
    // without a change to this file.
    for (const QString &name : EveryWindow::Names())
        QTest::newRow(qPrintable(name)) << name;
}

// Whatever a user can press, type into or watch has a name to speak; a push
// button that looks like one is announced as one.
void TestAccessibility::everyControlIsNamed()
{
    QFETCH(QString, window);
    const std::unique_ptr<QWidget> made = EveryWindow::Make(window);
    made->show();
    // The window is checked on its own, because findChildren below returns its descendants and not
    // the window.
    QVERIFY(!accessible(made.get())->text(QAccessible::Name).trimmed().isEmpty());
    int controls = 0;
    for (QWidget *widget : made->findChildren<QWidget *>()) {
        // Check boxes and tool buttons count too, since they derive from QAbstractButton. Labels
        // are left out: they are read, not operated.
        const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
            || qobject_cast<QTextEdit *>(widget) || qobject_cast<QProgressBar *>(widget);
        // isVisible is true only when the widget and its parents are shown, which is why show
        // comes before the loop. A control hidden in this state, which no one can reach, may go
        // without a name.
        if (!control || !widget->isVisible())
            continue;
        ++controls;
        QAccessibleInterface *control_ = accessible(widget);
        // Trimmed first, so a name made only of blanks fails like an empty one. The object name in
        // the message tells which control it was.
        QVERIFY2(!control_->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(widget->objectName()));
        // Only push buttons are held to this role; a check box is an abstract button too, but has
        // a role of its own.
        if (qobject_cast<QPushButton *>(widget))
            QCOMPARE(control_->role(), QAccessible::Button);
    }
    // Without this, a window in which the loop found no control at all would pass with nothing
    // checked.
    QVERIFY(controls > 0);
}

// Each row lists the object names in the order they should be read. A list need not name
// everything in the window, as the test passes over names that are not in it.
void TestAccessibility::readingOrder_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("agreement") << QStringLiteral("agreement")
                               << QStringList { "AgreementTextEdit", "DisagreeButton", "AgreeButton" };
    QTest::newRow("main window") << QStringLiteral("main window")
                                 << QStringList { "menuBar", "labelText", "label", "textEdit_FileSelected",
                                        "browseEntourageButton", "StartButton", "label_2",
                                        "destinationLabel" };
    // The status below the bar is read before Stop, which ends the sheet.
    QTest::newRow("progress sheet") << QStringLiteral(
        "progress sheet") << QStringList { "progressBar", "SearchLabel", "FileFolderLabel", "stopButton" };
    // Row by row as drawn: a caption, then its value.
    QTest::newRow("About") << QStringLiteral("About")
                           << QStringList { "label", "label_3", "label_4", "label_13", "label_5", "label_14",
                                  "label_8", "label_6", "UserLabel", "label_9", "label_10", "label_16",
                                  "OSLabel", "label_11", "label_18", "VersionLabel", "label_12", "label_2",
                                  "OkButton" };
    QTest::newRow("update offer") << QStringLiteral(
        "update offer") << QStringList { "label", "textEdit", "label_4", "CancelButton", "UpdateButton" };
    // "buttonBox" stands for the whole box: the buttons in it are not listed, so their own order
    // is not tested here.
    QTest::newRow("choose mailboxes")
        << QStringLiteral("choose mailboxes")
        << QStringList { "introLabel", "mailboxTree", "summaryLabel", "selectAllButton", "selectNoneButton",
               "skipDuplicatesBox", "buttonBox" };
}

void TestAccessibility::readingOrder()
{
    QFETCH(QString, window);
    QFETCH(QStringList, order);
    const std::unique_ptr<QWidget> made = EveryWindow::Make(window);
    made->show();
    QStringList read;
    collectReadingOrder(accessible(made.get()), read);
    // Keeps the names that the row lists, in the order they were read. With A, B expected and A,
    // x, B read, x drops out and the test passes; B, A fails. A listed widget that is missing or
    // read twice fails as well, because the lists then differ in length.
    QStringList seen;
    for (const QString &name : std::as_const(read)) {
        if (order.contains(name))
            seen.append(name);
    }
    QCOMPARE(seen, order);
}

// The bar's value reaches the screen reader as a number within its range.
void TestAccessibility::progressBarSpeaksItsValue()
{
    QProgressInfo sheet(nullptr);
    // The range goes in before the value, since QProgressBar ignores a value outside its range and
    // 200 lies above the default maximum of 100.
    sheet.progressBar->setRange(0, 200);
    sheet.progressBar->setValue(50);
    sheet.show();
    QAccessibleInterface *bar = accessible(sheet.progressBar);
    QAccessibleValueInterface *value = bar->valueInterface();
    // A control without a value to report gives null here, so this is checked before the value is
    // read.
    QVERIFY(value);
    // The plain value is expected, 50 of 200, and not the 25 percent that it amounts to.
    QCOMPARE(value->currentValue().toInt(), 50);
    QCOMPARE(value->maximumValue().toInt(), 200);
}

void TestAccessibility::comboBoxNamedByItsLabel()
{
    const std::unique_ptr<QWidget> dialog = EveryWindow::Make(QStringLiteral("IMAP account"));
    dialog->show();
    auto *box = dialog->findChild<QComboBox *>(QStringLiteral("securityBox"));
    QAccessibleInterface *control = accessible(box);
    QCOMPARE(control->text(QAccessible::Name), QStringLiteral("Security"));
    QCOMPARE(control->text(QAccessible::Value), QStringLiteral("TLS"));
    // The interface fetched above is used again after the change, so this shows that the value
    // follows the box while the name stays with the label.
    box->setCurrentIndex(1);
    QCOMPARE(control->text(QAccessible::Value), QStringLiteral("STARTTLS"));
    QCOMPARE(control->text(QAccessible::Name), QStringLiteral("Security"));
    // Its entries are there to be read and chosen.
    QCOMPARE(control->childCount(), 1);
    // The one child is the list, and its children are the entries. The count above is checked
    // first, so child(0) exists when it is used.
    QCOMPARE(control->child(0)->childCount() > 0, true);
    // Offering the menu action lets a screen reader open the list without a key press or the
    // mouse.
    QVERIFY(control->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
}

// The folder field is text to read, select and copy: not editable, and it
// offers the screen reader no editing.
void TestAccessibility::folderFieldIsReadOnly()
{
    const std::unique_ptr<QWidget> window = EveryWindow::Make(QStringLiteral("main window"));
    window->show();
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("textEdit_FileSelected"));
    // Read-only holds for the user's typing; setText from the program still fills the field.
    field->setText(QStringLiteral("/home/anna/Library/Mail"));
    QAccessibleInterface *control = accessible(field);
    QVERIFY(control->state().readOnly);
    QVERIFY(!control->state().editable);
    QVERIFY(!control->editableTextInterface());
    QAccessibleTextInterface *text = control->textInterface();
    QVERIFY(text);
    // characterCount is the end of the range, so this reads the whole text and compares it with
    // what the field holds.
    QCOMPARE(text->text(0, text->characterCount()), field->text());
    // The first argument is the index of the selection, the others are its start and its end, with
    // the end left out. "/home/" takes positions 0 to 5, so 6 to 10 covers the four letters of
    // "anna".
    text->setSelection(0, 6, 10);
    QCOMPARE(field->selectedText(), QStringLiteral("anna"));
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    // Read back through the interface, the selection has the same bounds as were set, so both
    // directions count positions alike.
    QCOMPARE(std::pair(start, end), std::pair(6, 10));
}

// Makes a QApplication before running the class, which the widgets built by these tests need.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
