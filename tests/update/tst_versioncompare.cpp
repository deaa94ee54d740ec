/*
 * Gives pairs of versions to CompareVersions() and checks the kind of update it reports. The rows
 * fix these rules: numbers are compared by value from left to right, and the first difference
 * decides. A higher first number is a major update, a higher later one a minor update. Text other
 * than four numbers of one to nine digits, separated by dots, gives no update on either side.
 */
#include "VersionCompare.h"

#include <QTest>

// Lets the enum be stored in a test data column; it has to stand outside any namespace.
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
    QTest::newRow("last number higher") << "1.0.0.1" << current << UpdateKind::Minor;
    QTest::newRow("third number higher") << "1.0.3.0" << current << UpdateKind::Minor;
    QTest::newRow("second number higher") << "1.2.0.0" << current << UpdateKind::Minor;
    QTest::newRow("first number higher") << "2.0.0.0" << current << UpdateKind::Major;
    // 2 against 1 settles it, so the nines that follow do not count.
    QTest::newRow("first number decides before the rest") << "2.0.0.0"
                                                          << "1.9.9.9" << UpdateKind::Major;
    // Never backwards: an older version is no update, whatever comes after.
    QTest::newRow("older major, newer minor") << "0.5.0.0" << current << UpdateKind::None;
    QTest::newRow("older build") << "0.9.0.0"
                                 << "1.9.0.0" << UpdateKind::None;
    // The second number, 1 against 2, ends the comparison; the 9 against 0 at the end is not
    // reached.
    QTest::newRow("older minor, newer build") << "1.1.0.9"
                                              << "1.2.0.0" << UpdateKind::None;
    // As text "10" would sort before "9"; as a number it is higher.
    QTest::newRow("multi-digit numbers by value") << "1.10.0.0"
                                                  << "1.9.0.0" << UpdateKind::Minor;
    QTest::newRow("multi-digit major") << "11.0.0.0" << current << UpdateKind::Major;
    QTest::newRow("multi-digit running build") << "1.2.0.0"
                                               << "1.10.0.0" << UpdateKind::None;
    QTest::newRow("leading zeros are the same number") << "1.0.0.01" << current << UpdateKind::Minor;
    // 999999999 still fits a signed 32-bit integer, while the ten digits of the next row do not.
    QTest::newRow("nine digits") << "1.0.0.999999999" << current << UpdateKind::Minor;
    // Not a version: no update, however high it looks.
    QTest::newRow("ten digits") << "1.0.0.9999999999" << current << UpdateKind::None;
    QTest::newRow("other separators") << "1-0-0-1" << current << UpdateKind::None;
    QTest::newRow("letters") << "a.b.c.d" << current << UpdateKind::None;
    QTest::newRow("letter among numbers") << "2.0.0.x" << current << UpdateKind::None;
    QTest::newRow("three numbers") << "2.0.0" << current << UpdateKind::None;
    QTest::newRow("five numbers") << "2.0.0.0.0" << current << UpdateKind::None;
    QTest::newRow("empty number") << "2..0.0" << current << UpdateKind::None;
    QTest::newRow("trailing dot") << "2.0.0.0." << current << UpdateKind::None;
    // Number parsers such as QString::toInt() accept a sign, so digits have to be checked as such.
    QTest::newRow("sign") << "+2.0.0.0" << current << UpdateKind::None;
    QTest::newRow("blank inside") << "2.0.0.0 beta" << current << UpdateKind::None;
    QTest::newRow("empty") << "" << current << UpdateKind::None;
    // QChar::isDigit() would accept this character, so only 0 to 9 may count.
    QTest::newRow("non-ASCII digit") << QStringLiteral("\u0662.0.0.0") << current << UpdateKind::None;
    QTest::newRow("running build not a version") << "2.0.0.0"
                                                 << "1.0" << UpdateKind::None;
}

void TestVersionCompare::compare()
{
    QFETCH(QString, fetched);
    QFETCH(QString, current);
    QFETCH(UpdateKind, expected);
    QCOMPARE(CompareVersions(fetched, current), expected);
}

// Only strings are compared, so no application object is needed.
QTEST_APPLESS_MAIN(TestVersionCompare)
#include "tst_versioncompare.moc"
