// Reading the links file: both property-list forms, and every way the file or
// a key can be missing or wrong.

#include "Links.h"
#include "LinksFixture.h"
#include "ResourcePaths.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// The macro has to be a string literal, since the compiler joins it to the rest of the path. The
// fixtures are read from the source tree, wherever the test runs.
const QString FixturesDir = QStringLiteral(MAILFERRY_SOURCE_DIR "/tests/support/fixtures");

// Returns true only if the file opened and took every byte, so a short write fails the test at
// once. The file is closed on return, so a reader called next sees the whole content.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestLinks : public QObject
{
    Q_OBJECT

private slots:
    void readsOneKey_data();
    void readsOneKey();
    void binaryPropertyList();
    void editedFileIsReadAgain();
    void shippedFileHasEveryKey();

private:
    // One folder serves the whole run, not one per test or row. Files left by one row are still
    // there for the next unless it removes them.
    QTemporaryDir m_dir;
};

void TestLinks::readsOneKey_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // Most rows share this one well-formed dictionary and differ only in the key they ask for. The
    // &amp; in the first value must come back as a plain &.
    const QByteArray dict = head
        + "<dict>\n<key>KBLink</key><string>https://kb.example.test/?a=1&amp;b=2</string>\n"
          "<key>SkypeID</key><string>Skype f\xc3\xbcr Kunden</string>\n"
          "<key>ReachUsNo1</key><integer>5550142</integer>\n"
          "<key>Empty</key><string></string>\n</dict>\n</plist>\n";
    QTest::newRow("string value") << dict << "KBLink"
                                  << "https://kb.example.test/?a=1&b=2";
    QTest::newRow("UTF-8 text") << dict << "SkypeID" << QString::fromUtf8("Skype f\xc3\xbcr Kunden");
    QTest::newRow("key names are case-sensitive") << dict << "kblink"
                                                  << "";
    QTest::newRow("missing key") << dict << "WebsiteLink"
                                 << "";
    QTest::newRow("empty string") << dict << "Empty"
                                  << "";
    QTest::newRow("value not a string") << dict << "ReachUsNo1"
                                        << "";
    // A null array stands for no file, while the next row's QByteArray("") is empty but not null
    // and so creates a file of zero bytes.
    QTest::newRow("missing file") << QByteArray() << "KBLink"
                                  << "";
    QTest::newRow("empty file") << QByteArray("") << "KBLink"
                                << "";
    // The array holds the very text of the key, so finding "KBLink" somewhere in the file must not
    // be enough.
    QTest::newRow("root not a dictionary") << head + "<array><string>KBLink</string></array></plist>\n"
                                           << "KBLink"
                                           << "";
    // The first closing tag is that of KBLink, so the file ends right after "b=2", inside the
    // value asked for. The expected answer is empty, not the part that was read.
    QTest::newRow("cut short") << dict.left(dict.indexOf("</string>")) << "KBLink"
                               << "";
    QTest::newRow("not a property list") << QByteArray("KBLink=https://kb.example.test\n") << "KBLink"
                                         << "";
}

void TestLinks::readsOneKey()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    // ReadLink takes no path, so this shared variable is what points it at the test's file. It
    // keeps its value after the row.
    LinksFilePath = m_dir.filePath(QStringLiteral("MailferryLink.plist"));
    // Rows reuse one path. Without this, "missing file" would find the dictionary written by the
    // row before it and read a real KBLink.
    QFile::remove(LinksFilePath);
    if (!content.isNull())
        QVERIFY(writeBytes(LinksFilePath, content));

    QCOMPARE(ReadLink(key), expected);
}

// ReadLinkFrom is given the path, so LinksFilePath plays no part here. The expected caption is
// split after \x9f because the "e" that follows is a hex digit and would become part of the
// escape.
void TestLinks::binaryPropertyList()
{
    const QString path = FixturesDir + QStringLiteral("/links-binary.plist");
    QCOMPARE(ReadLinkFrom(path, QStringLiteral("ViewSupportLink")),
        QStringLiteral("https://support.example.test/binary"));
    // Text outside Latin-1 is stored as UTF-16 in the binary form.
    QCOMPARE(ReadLinkFrom(path, QStringLiteral("Caption")),
        QString::fromUtf8("Stra\xc3\x9f"
                          "e & S\xc3\xb6hne"));
    QCOMPARE(ReadLinkFrom(path, QStringLiteral("KBLink")), QString());
}

void TestLinks::editedFileIsReadAgain()
{
    LinksFilePath = m_dir.filePath(QStringLiteral("edited.plist"));
    // The two addresses differ only in "one" and "two", which keeps both files the same length for
    // the comparison below.
    QVERIFY(writeLinksFile(LinksFilePath, { { "ViewSupportLink", "https://one.example.test/" } }));
    QCOMPARE(ReadLink(QStringLiteral("ViewSupportLink")), QStringLiteral("https://one.example.test/"));

    // Same size, same second: nothing but the content tells the two apart.
    QVERIFY(writeLinksFile(LinksFilePath, { { "ViewSupportLink", "https://two.example.test/" } }));
    QCOMPARE(ReadLink(QStringLiteral("ViewSupportLink")), QStringLiteral("https://two.example.test/"));

    // A value read earlier must not outlive its file: once the file is gone the answer is empty
    // again.
    QVERIFY(QFile::remove(LinksFilePath));
    QCOMPARE(ReadLink(QStringLiteral("ViewSupportLink")), QString());
}

void TestLinks::shippedFileHasEveryKey()
{
    const QString shipped = QStringLiteral(MAILFERRY_SOURCE_DIR "/resources/bundle/MailferryLink.plist");
    QStringList keys = { "EmailToSupport", "SubmitEnquiryName", "KBName", "WebsiteName", "ContactSalesName",
        "ContactSalesLink", "SkypeID", "SkypeLink" };
    // Gives twelve more keys, from ReachUsName1 and ReachUsNo1 to ReachUsName6 and ReachUsNo6. A
    // missing key and an empty value both read as empty, so either one fails the check below.
    for (int row = 1; row <= 6; ++row)
        keys << QStringLiteral("ReachUsName%1").arg(row) << QStringLiteral("ReachUsNo%1").arg(row);
    for (const QString &key : keys)
        QVERIFY2(!ReadLinkFrom(shipped, key).isEmpty(), qPrintable(key));

    // These values must be complete https addresses. Strict mode makes a malformed one invalid,
    // where QUrl's default mode would try to repair it.
    for (const char *key : { "ViewSupportLink", "SubmitEnquiryLink", "KBLink", "WebsiteLink" }) {
        const QUrl url(ReadLinkFrom(shipped, QLatin1String(key)), QUrl::StrictMode);
        QVERIFY2(url.isValid() && url.scheme() == QLatin1String("https"), key);
    }
    for (const char *key : { "EmailToSupport", "ContactSalesLink" })
        QVERIFY2(ReadLinkFrom(shipped, QLatin1String(key)).contains(QLatin1Char('@')), key);
}

QTEST_GUILESS_MAIN(TestLinks)
#include "tst_links.moc"
