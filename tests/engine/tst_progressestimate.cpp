// The progress estimate shared by the command-line bar and the progress
// sheet, and the texts both make of it.
#include "run/ProgressEstimate.h"

#include <QtTest>

// Qt Test runs the slot ending in _data first, then calls the slot without that ending once for
// each row.
class TestProgressEstimate : public QObject
{
    Q_OBJECT

private slots:
    void estimate_data();
    void estimate();
    void sheetText_data();
    void sheetText();
    void duration_data();
    void duration();
};

void TestProgressEstimate::estimate_data()
{
    // A value streamed into a row must have exactly its column's type, hence the LL on the numbers
    // below.
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("secondsLeft"); // -1: unknown

    QTest::newRow("half way") << 500LL << 1000LL << 10000LL << 0.5 << 50.0 << 10LL;
    // 3 steps in 2 s make 1.5 a second; the 7 left would take 4.67 s, which rounds to 5.
    QTest::newRow("rounds the time left") << 3LL << 10LL << 2000LL << 0.3 << 1.5 << 5LL;
    // 40 steps in 200 ms would make 200 a second, but this early the rate must stay 0 and the time
    // left unknown.
    QTest::newRow("too early to tell") << 40LL << 1000LL << 200LL << 0.04 << 0.0 << -1LL;
    QTest::newRow("nothing done yet") << 0LL << 1000LL << 5000LL << 0.0 << 0.0 << -1LL;
    QTest::newRow("all done") << 1000LL << 1000LL << 4000LL << 1.0 << 250.0 << 0LL;
    // The rate counts the clamped 10 steps, not the 12 reported: 10 in 1 s is 10.0.
    QTest::newRow("surplus steps stay at the total") << 12LL << 10LL << 1000LL << 1.0 << 10.0 << 0LL;
    // A total of 0 must give the fraction 1.0 instead of dividing by zero; the time left is
    // unknown, not 0 as in a finished run.
    QTest::newRow("a run of nothing is complete") << 0LL << 0LL << 1000LL << 1.0 << 0.0 << -1LL;
}

void TestProgressEstimate::estimate()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(double, fraction);
    QFETCH(double, rate);
    QFETCH(qint64, secondsLeft);

    const ProgressEstimate estimate = EstimateProgress(done, total, elapsedMs);
    QCOMPARE(estimate.done, qMin(done, total));
    QCOMPARE(estimate.total, total);
    QCOMPARE(estimate.fraction, fraction);
    QCOMPARE(estimate.rate, rate);
    // An estimate without a time left holds no value, which the rows write as -1.
    QCOMPARE(estimate.secondsLeft.value_or(-1), secondsLeft);
}

void TestProgressEstimate::sheetText_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");

    const QString dot = QStringLiteral(" \u00b7 ");
    // 12,345 in 120 s is about 103 a second, so the 7,655 left take some 74 s, shown as 1 min.
    QTest::newRow("minutes") << 12345LL << 20000LL << 120000LL
                             << "12,345 of 20,000 messages" + dot + "about 1 min left";
    QTest::newRow("rounded to the nearest minute")
        << 2000LL << 20000LL << 20000LL << "2,000 of 20,000 messages" + dot + "about 3 min left";
    QTest::newRow("under a minute") << 900LL << 1000LL << 9000LL
                                    << "900 of 1,000 messages" + dot + "less than a minute left";
    // At 1,000 a minute the 99,000 left take 99 minutes.
    QTest::newRow("hours and minutes")
        << 1000LL << 100000LL << 60000LL << "1,000 of 100,000 messages" + dot + "about 1 h 39 min left";
    QTest::newRow("whole hours") << 1000LL << 61000LL << 60000LL
                                 << "1,000 of 61,000 messages" + dot + "about 1 h left";
    // Without a rate the separator goes along with the time.
    QTest::newRow("unknown rate") << 0LL << 20000LL << 3000LL << "0 of 20,000 messages";
    QTest::newRow("done") << 20000LL << 20000LL << 9000LL << "20,000 of 20,000 messages";
    // The noun follows the total, not the number done.
    QTest::newRow("one message") << 0LL << 1LL << 100LL << "0 of 1 message";
}

void TestProgressEstimate::sheetText()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(DescribeProgress(EstimateProgress(done, total, elapsedMs)), text);
}

void TestProgressEstimate::duration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("seconds") << 5LL << "0:05";
    QTest::newRow("minutes") << 65LL << "1:05";
    // 7387 is 2 * 3600 + 3 * 60 + 7; minutes are padded to two digits once hours stand before
    // them.
    QTest::newRow("hours") << 7387LL << "2:03:07";
}

void TestProgressEstimate::duration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(FormatDuration(seconds), text);
}

QTEST_APPLESS_MAIN(TestProgressEstimate)
#include "tst_progressestimate.moc"
