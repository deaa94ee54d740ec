#include "VersionCompare.h"

#include <QTest>

Q_DECLARE_METATYPE(UpdateKind)

class TestVersionCompare : public QObject
{
    Q_OBJECT

private slots:
    void compare_data();
    void compare();
};

void TestVersionCompare::compare_data()
{
    QTest::addColumn<QString>("fetched");
    QTest::addColumn<QString>("current");
    QTest::addColumn<UpdateKind>("expected");

    const QString current = QStringLiteral("1.0.0.0");
    QTest::newRow("equal") << "1.0.0.0" << current << UpdateKind::None;
    QTest::newRow("last digit higher") << "1.0.0.1" << current << UpdateKind::Minor;
    QTest::newRow("third digit higher") << "1.0.3.0" << current << UpdateKind::Minor;
    QTest::newRow("second digit higher") << "1.2.0.0" << current << UpdateKind::Minor;
    QTest::newRow("first digit higher") << "2.0.0.0" << current << UpdateKind::Major;
    QTest::newRow("first digit decides before the rest") << "2.9.9.9" << current << UpdateKind::Major;
    QTest::newRow("older major, newer minor") << "0.5.0.0" << current << UpdateKind::Minor;
    QTest::newRow("older build") << "0.9.0.0"
                                 << "1.9.0.0" << UpdateKind::None;
    QTest::newRow("two-digit part: first digit only") << "1.10.0.0" << current << UpdateKind::Minor;
    QTest::newRow("two-digit major: digits out of place") << "11.0.0.0" << current << UpdateKind::None;
    QTest::newRow("two-digit part hides a higher digit") << "1.10.0.0"
                                                         << "1.2.0.0" << UpdateKind::None;
    QTest::newRow("other separators") << "1-0-0-1" << current << UpdateKind::Minor;
    QTest::newRow("letters count as 0") << "a.b.c.d" << current << UpdateKind::None;
    QTest::newRow("letter among digits") << "x.0.0.2" << current << UpdateKind::Minor;
    QTest::newRow("short line") << "1.0" << current << UpdateKind::None;
    QTest::newRow("short line, higher digit") << "1.1" << current << UpdateKind::Minor;
    QTest::newRow("empty") << "" << current << UpdateKind::None;
    QTest::newRow("non-ASCII digit counts as 0")
        << QStringLiteral("\u0662.0.0.0") << current << UpdateKind::None;
    QTest::newRow("short current version") << "1.0.0.1"
                                           << "1.0" << UpdateKind::Minor;
}

void TestVersionCompare::compare()
{
    QFETCH(QString, fetched);
    QFETCH(QString, current);
    QFETCH(UpdateKind, expected);
    QCOMPARE(CompareVersions(fetched, current), expected);
}

QTEST_APPLESS_MAIN(TestVersionCompare)
#include "tst_versioncompare.moc"
