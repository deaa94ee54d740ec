// Formatting the operating system's version from a packed hexadecimal answer
// and a patch level, and from a system that names itself.

#include "SystemInfo.h"

#include <QTest>

// Lets the optional types be used as columns of the test table. It has to stand at namespace
// scope, ahead of the functions that use them.
Q_DECLARE_METATYPE(std::optional<quint32>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void packedVersion_data();
    void packedVersion();
    void namedSystem();
};

// The expected versions are cut from the hexadecimal digits as text: the first two, the third,
// then the patch level or, without one, the last digit. So 0x1058 gives "10", "5" and "8", or
// 10.5.8.
void TestSystemInfo::packedVersion_data()
{
    using Answer = std::optional<quint32>;
    using Name = std::optional<QString>;
    QTest::addColumn<Answer>("packed");
    QTest::addColumn<Answer>("patchLevel");
    QTest::addColumn<Name>("name");
    QTest::addColumn<QString>("version");

    const Name macOs = QStringLiteral("MAC OS X");
    QTest::newRow("no patch level: last digit") << Answer(0x1058) << Answer() << macOs << "10.5.8";
    // One digit cannot carry a patch level of 11, so the separate answer replaces the 9.
    QTest::newRow("patch level past 9") << Answer(0x1049) << Answer(11) << macOs << "10.4.11";
    QTest::newRow("patch level wins over digit") << Answer(0x1068) << Answer(8) << macOs << "10.6.8";
    QTest::newRow("smallest named answer") << Answer(0x1000) << Answer() << macOs << "10.0.0";
    // One below the smallest named answer. The digits are not turned into decimal, so letters stay
    // in the version.
    QTest::newRow("0xFFF is not named") << Answer(0xFFF) << Answer() << Name() << "ff.f.f";
    QTest::newRow("small answer, patch level") << Answer(0x922) << Answer(3) << Name() << "92.2.3";
    // With only two digits there is no third, so the middle part is empty, while the last digit
    // still serves as the patch level.
    QTest::newRow("two digits") << Answer(0x86) << Answer() << Name() << "86..6";
    // A failed query still gives a version: the dots remain around empty parts.
    QTest::newRow("query failed") << Answer() << Answer() << Name() << "..";
    QTest::newRow("query failed, patch level") << Answer() << Answer(4) << Name() << "..4";
}

void TestSystemInfo::packedVersion()
{
    QFETCH(std::optional<quint32>, packed);
    QFETCH(std::optional<quint32>, patchLevel);
    QFETCH(std::optional<QString>, name);
    QFETCH(QString, version);

    const OsDescription os = describePackedVersion(packed, patchLevel);
    QCOMPARE(os.name, name);
    QCOMPARE(os.version, std::optional<QString>(version));
}

// The version made of two spaces counts as not known, just like the null name, so both fields must
// come back unset.
void TestSystemInfo::namedSystem()
{
    const OsDescription debian
        = describeNamedSystem(QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"));
    QCOMPARE(debian.name, std::optional<QString>(QStringLiteral("Debian GNU/Linux")));
    QCOMPARE(debian.version, std::optional<QString>(QStringLiteral("12")));

    // Nothing known keeps the placeholders rather than showing a blank.
    const OsDescription unknown = describeNamedSystem(QString(), QStringLiteral("  "));
    QVERIFY(!unknown.name);
    QVERIFY(!unknown.version);
}

QTEST_APPLESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
