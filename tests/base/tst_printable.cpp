// The one rule by which names and texts are printed.

#include "FileError.h"
#include "Printable.h"

#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

class TestPrintable : public QObject
{
    Q_OBJECT

private slots:
    void printableText_data();
    void printableText();
    void printSafelyKeepsLineEndsOnly();
};

void TestPrintable::printableText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QByteArray("Mailboxes/Work") << QStringLiteral("Mailboxes/Work");
    QTest::newRow("UTF-8 stays") << QByteArray("Entw\xc3\xbcrfe") << QStringLiteral("Entwürfe");
    QTest::newRow("tab stays") << QByteArray("a\tb") << QStringLiteral("a\tb");
    QTest::newRow("title sequence") << QByteArray("A\x1b]0;owned\x07")
                                    << QStringLiteral("A\\x1B]0;owned\\x07");
    QTest::newRow("colour") << QByteArray("\x1b[31mred") << QStringLiteral("\\x1B[31mred");
    QTest::newRow("line feed and return")
        << QByteArray("one\ntwo\rthree") << QStringLiteral("one\\x0Atwo\\x0Dthree");
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QStringLiteral("a\\x00b\\x7F");
    QTest::newRow("C1 control (CSI)") << QByteArray("a\xc2\x9b"
                                                    "31m")
                                      << QStringLiteral("a\\xC2\\x9B31m");
    QTest::newRow("not UTF-8") << QByteArray("Entw\xfcrfe") << QStringLiteral("Entw\\xFCrfe");
    QTest::newRow("cut sequence at the end") << QByteArray("a\xe2\x82") << QStringLiteral("a\\xE2\\x82");
    QTest::newRow("already escaped stays") << QByteArray("a\\x1Bb") << QStringLiteral("a\\x1Bb");
}

void TestPrintable::printableText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(PrintableText(bytes), shown);
    QCOMPARE(FileIO::displayPath(bytes), shown); // paths by the same rule
    // Text already decoded (a server's answer) the same way, where it can hold the bytes.
    if (bytes.isValidUtf8())
        QCOMPARE(PrintableText(QString::fromUtf8(bytes)), shown);
}

// Whole messages keep their line feeds; anything else inside a line is escaped.
void TestPrintable::printSafelyKeepsLineEndsOnly()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + "/out");
    std::FILE *out = std::fopen(path.constData(), "w+");
    QVERIFY(out);
    PrintSafely(out,
        QStringLiteral("The server says: [ALERT] \x1b]0;owned\x07\nrefused \x1b[31mWork\x1b[0m\ttoo\n\r\n"));
    std::fclose(out);
    QFile file(QString::fromLocal8Bit(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
        QByteArray(
            "The server says: [ALERT] \\x1B]0;owned\\x07\nrefused \\x1B[31mWork\\x1B[0m\ttoo\n\\x0D\n"));
}

QTEST_GUILESS_MAIN(TestPrintable)
#include "tst_printable.moc"
