// The widget save dialog behind FileDialog::getSaveFileName, driven as a
// user would: which folders are answers and which open.
#include "FileDialog.h"
#include "SaveDialogDriver.h"

#include <QTemporaryDir>
#include <QtTest>

class TestSaveFileDialog : public QObject
{
    Q_OBJECT

private slots:
    void answerOrOpen_data();
    void answerOrOpen();
};

// Each row opens the dialog on a path, may browse elsewhere, types a name and accepts. An empty
// "answer" means the dialog must stay open and show "shownAfter" instead; otherwise "shownAfter"
// is not looked at.
void TestSaveFileDialog::answerOrOpen_data()
{
    QTest::addColumn<bool>("withTest"); // whether the call names answer folders
    QTest::addColumn<QString>("start"); // all paths below the test's folder
    QTest::addColumn<QString>("browseTo");
    QTest::addColumn<QString>("typed"); // null: the proposed name as it is
    QTest::addColumn<QString>("openedIn");
    QTest::addColumn<QString>("openedName");
    QTest::addColumn<QString>("answer"); // empty: the dialog stayed open
    QTest::addColumn<QString>("shownAfter");

    // Null and empty differ in the "typed" column: null leaves the proposed name alone, while ""
    // means the name field is emptied.
    const QString none;
    // The proposed path is an existing folder, yet the dialog opens in its parent with "Out" as
    // the name, because the test accepts it as an answer. Compare "plain folder proposed", where
    // the dialog opens inside the folder.
    QTest::newRow("answer folder proposed") << true << "Out"
                                            << "" << none << ""
                                            << "Out"
                                            << "Out"
                                            << "";
    // The trailing slash is not part of the answer: "Out/" comes back as "Out".
    QTest::newRow("answer folder typed with a slash") << true << "New"
                                                      << ""
                                                      << "Out/"
                                                      << ""
                                                      << "New"
                                                      << "Out"
                                                      << "";
    // Nothing named "Fresh" exists, so the folder test would say no to it. A new name is an answer
    // all the same.
    QTest::newRow("new name") << true << "New"
                              << ""
                              << "Fresh"
                              << ""
                              << "New"
                              << "Fresh"
                              << "";
    QTest::newRow("plain folder typed") << true << "New"
                                        << ""
                                        << "Plain"
                                        << ""
                                        << "New"
                                        << ""
                                        << "Plain";
    // A proposed folder that is no answer is opened at once, which leaves no name to propose.
    // Accepting without a name then keeps the dialog where it is.
    QTest::newRow("plain folder proposed") << true << "Plain"
                                           << "" << none << "Plain"
                                           << ""
                                           << ""
                                           << "Plain";
    // Standing inside an answer folder does not choose it. Without a name there is no answer.
    QTest::newRow("in an answer folder, no name") << true << "New"
                                                  << "Out"
                                                  << ""
                                                  << ""
                                                  << "New"
                                                  << ""
                                                  << "Out";
    // From Out/Sub, ".." leads to Out, which the folder test would accept. It must still count as
    // moving up and not as choosing Out.
    QTest::newRow("up from a folder in an answer folder") << true << "New"
                                                          << "Out/Sub"
                                                          << ".."
                                                          << ""
                                                          << "New"
                                                          << ""
                                                          << "Out";
    // The folder and its mark are the same as above, but no test is passed to the call, so typing
    // "Out" only opens it.
    QTest::newRow("no folder is an answer") << false << "New"
                                            << ""
                                            << "Out"
                                            << ""
                                            << "New"
                                            << ""
                                            << "Out";
}

void TestSaveFileDialog::answerOrOpen()
{
    QFETCH(bool, withTest);
    QFETCH(QString, start);
    QFETCH(QString, browseTo);
    QFETCH(QString, typed);
    QFETCH(QString, openedIn);
    QFETCH(QString, openedName);
    QFETCH(QString, answer);
    QFETCH(QString, shownAfter);

    // Each row gets its own folder, so nothing a dialog did in one row can change the next.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Turns a table path into a full one. An empty path gives the folder itself, without the slash
    // that joining an empty name could leave at the end and that would spoil the comparisons
    // below.
    const auto at
        = [&](const QString &relative) { return relative.isEmpty() ? dir.path() : dir.filePath(relative); };
    // "Out" is an answer (it holds a file "answer"), "Plain" is not.
    QVERIFY(QDir().mkpath(at(QStringLiteral("Out/Sub"))));
    QVERIFY(QDir().mkpath(at(QStringLiteral("Plain"))));
    QFile mark(at(QStringLiteral("Out/answer")));
    QVERIFY(mark.open(QIODevice::WriteOnly));
    mark.close();
    // Looks only at the folder it is given, not at its parents, so Out passes while Out/Sub and
    // Plain do not.
    const auto isAnswer = [](const QString &path) { return QFile::exists(path + QStringLiteral("/answer")); };

    // The driver has to exist before the call below, which returns only with the final result. An
    // empty "browseTo" is passed as a null string and not as the test's folder.
    SaveDialogDriver driver(browseTo.isEmpty() ? QString() : at(browseTo), typed);
    // "Out" already exists, so a question about overwriting could come between accepting and the
    // answer. The option turns it off. Without "withTest" the last argument is an empty function.
    const QString chosen = FileDialog::getSaveFileName(nullptr, QStringLiteral("Save"), at(start), QString(),
        QFileDialog::DontConfirmOverwrite,
        withTest ? std::function<bool(const QString &)>(isAnswer) : nullptr);
    const SaveDialogDriver::Visit visit = driver.visit();

    // Checked before everything else, so that a failure lists the strays and not some later
    // mismatch they led to.
    QVERIFY2(driver.strays().isEmpty(), qPrintable(driver.strays().join(QLatin1Char('|'))));
    QVERIFY(visit.shown);
    QCOMPARE(visit.openedIn, at(openedIn));
    QCOMPARE(visit.openedName, openedName);
    // When the dialog stayed open, the call must also have returned nothing: the folder now shown
    // is not to be mistaken for a choice.
    if (answer.isEmpty()) {
        QVERIFY(visit.stayedOpen);
        QCOMPARE(visit.directoryAfter, at(shownAfter));
        QCOMPARE(chosen, QString());
    } else {
        QVERIFY(!visit.stayedOpen);
        QCOMPARE(visit.acceptLabel, QStringLiteral("&Save"));
        QCOMPARE(chosen, at(answer));
    }
}

// The dialog is made of widgets, so the test needs a full QApplication.
QTEST_MAIN(TestSaveFileDialog)
#include "tst_savefiledialog.moc"
