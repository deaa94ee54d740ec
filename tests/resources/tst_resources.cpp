#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void picturesAreCompiledIn_data();
    void picturesAreCompiledIn();
    void bundleHoldsAgreementAndHelp();
    void helpPagesOnlyReferToBundledFiles();
};

void TestResources::picturesAreCompiledIn_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // The sizes are those of the labels that show the pictures unscaled, or
    // the size the scaled ones are drawn best at.
    QTest::newRow("splash") << ":/images/img_Main.png" << QSize(500, 300);
    QTest::newRow("logo") << ":/images/img_About.png" << QSize(131, 131);
    QTest::newRow("main window") << ":/images/img_browseImage.png" << QSize(570, 340);
    QTest::newRow("progress") << ":/images/img_logo_progressbar.png" << QSize(48, 48);
    QTest::newRow("update") << ":/images/img_SoftwareUpdate.png" << QSize(491, 371);
    QTest::newRow("icon") << ":/images/img_AppIcon.png" << QSize(256, 256);
}

void TestResources::picturesAreCompiledIn()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);

    // A failed render leaves a blank or single-colour picture behind.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    }
    QVERIFY2(colours.size() > 50, qPrintable(path));
}

void TestResources::bundleHoldsAgreementAndHelp()
{
    const QDir resources(MAILFERRY_RESOURCES_DIR);
    const QStringList files = { "Eula.txt", "help/Apple_Mail_converter.htm",
        "help/Steps_to_Import_RGE_File_in_MS_Outlook.htm", "help/help.css" };
    for (const QString &name : files) {
        QFileInfo info(resources.filePath(name));
        QVERIFY2(info.isFile(), qPrintable(info.filePath()));
        QVERIFY2(info.size() > 1000, qPrintable(info.filePath()));
    }
}

void TestResources::helpPagesOnlyReferToBundledFiles()
{
    const QDir help(QString(MAILFERRY_RESOURCES_DIR) + "/help");
    const QStringList pages = help.entryList({ "*.htm" }, QDir::Files);
    QVERIFY(pages.size() >= 2);

    // The pages are opened from the disk in the user's browser: a picture or
    // stylesheet must be beside them, and no page may load anything from the
    // network.
    static const QRegularExpression reference(R"re((href|src)\s*=\s*"([^"]*)")re");
    for (const QString &page : pages) {
        QFile file(help.filePath(page));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        QVERIFY2(!html.contains("<script", Qt::CaseInsensitive), qPrintable(page));
        for (const auto &match : reference.globalMatch(html)) {
            const QString target = match.captured(2).section('#', 0, 0);
            if (target.isEmpty() || target.startsWith("mailto:"))
                continue;
            const QString where = page + ": " + target;
            QVERIFY2(!target.contains("://"), qPrintable(where));
            QVERIFY2(QFileInfo::exists(help.filePath(target)), qPrintable(where));
        }
    }
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
