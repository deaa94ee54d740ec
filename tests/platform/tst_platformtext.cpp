/*
 * Checks the platform layer's text parsing on fixed strings, without running a tool or reading a
 * system file. Tables of input and expected value cover machine names and os-release text, and a
 * single test covers key=value lines and session types. An absent answer is part of what is
 * checked: no architecture code, an empty value, or a line left out.
 */
#include "PlatformText.h"

#include <QTest>

class TestPlatformText : public QObject
{
    Q_OBJECT

private slots:
    void architectureCode_data();
    void architectureCode();
    void osReleaseValue_data();
    void osReleaseValue();
    void loginctlProperties();
};

void TestPlatformText::architectureCode_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<int>("code"); // -1: no answer

    QTest::newRow("x86-64") << "x86_64" << 10;
    QTest::newRow("i686") << "i686" << 10;
    QTest::newRow("i386") << "i386" << 10;
    QTest::newRow("ppc") << "ppc" << 2;
    QTest::newRow("ppc64le") << "ppc64le" << 2;
    QTest::newRow("arm64") << "aarch64" << -1;
    QTest::newRow("arm") << "armv7l" << -1;
    // Only the i?86 names should match; a test for the ending "86" alone would accept this one.
    QTest::newRow("something ending in 86") << "x8086" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestPlatformText::architectureCode()
{
    QFETCH(QString, machine);
    QFETCH(int, code);
    QCOMPARE(Platform::architectureCodeForMachine(machine).value_or(-1), code);
}

void TestPlatformText::osReleaseValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // PRETTY_NAME comes before NAME, so a plain search for "NAME=" would return the wrong line's
    // value.
    const QByteArray debian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                              "NAME=\"Debian GNU/Linux\"\n"
                              "VERSION_ID=\"12\"\n"
                              "ID=debian\n";
    QTest::newRow("double quoted") << debian << "NAME"
                                   << "Debian GNU/Linux";
    QTest::newRow("unquoted") << debian << "ID"
                              << "debian";
    // VERSION_ID starts with the key asked for, but the whole key has to match, so the result is
    // empty.
    QTest::newRow("not a prefix match") << debian << "VERSION"
                                        << "";
    QTest::newRow("single quoted") << QByteArray("NAME='Fedora Linux'\n") << "NAME"
                                   << "Fedora Linux";
    // Without the C++ escaping the line reads NAME="A \"B\" \$C"; the outer quotes and the three
    // backslashes must go.
    QTest::newRow("escapes") << QByteArray("NAME=\"A \\\"B\\\" \\$C\"\n") << "NAME"
                             << "A \"B\" $C";
    // The commented line comes first and must not win over the real one.
    QTest::newRow("comment") << QByteArray("#NAME=Old\nNAME=New\n") << "NAME"
                             << "New";
    QTest::newRow("missing") << QByteArray() << "NAME"
                             << "";
}

void TestPlatformText::osReleaseValue()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(Platform::osReleaseValue(text, key), value);
}

void TestPlatformText::loginctlProperties()
{
    const QHash<QString, QString> values = Platform::keyValueLines("Type=wayland\nName=anna\nBroken\n\n");
    QCOMPARE(values.value("Name"), QString("anna"));
    QCOMPARE(values.value("Type"), QString("wayland"));
    // "Broken" has no equals sign and the next line is empty, so neither may add an entry: the
    // count stays at 2.
    QCOMPARE(values.size(), 2);
    QVERIFY(Platform::isGraphicalSessionType("x11"));
    QVERIFY(Platform::isGraphicalSessionType("wayland"));
    QVERIFY(!Platform::isGraphicalSessionType("tty"));
    QVERIFY(!Platform::isGraphicalSessionType(""));
}

QTEST_GUILESS_MAIN(TestPlatformText)
#include "tst_platformtext.moc"
