// The application's look here: one text face, message-box icons from an
// installed icon theme or Qt's own, and boxes whose text can be copied.
#include "DesktopLook.h"
#include "MacPointSizes.h"
#include "MessageBox.h"

#include <QApplication>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// A theme folder "<root>/<name>" holding one red dialog-warning icon.
void writeTheme(const QString &root, const QString &name)
{
    const QString folder = root + u'/' + name;
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/48x48/status")));
    QFile index(folder + QStringLiteral("/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=" + name.toUtf8()
        + "\nDirectories=48x48/status\n\n[48x48/status]\nSize=48\nContext=Status\nType=Fixed\n");
    index.close();
    QImage red(48, 48, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(folder + QStringLiteral("/48x48/status/dialog-warning.png")));
}

QRgb centreOf(const QIcon &icon)
{
    return icon.pixmap(48, 48).toImage().pixel(24, 24);
}

} // namespace

class TestDesktopLook : public QObject
{
    Q_OBJECT

private slots:
    void oneTextFace();
    void iconThemeWhenInstalled();
    void qtIconsWithoutTheme();
    void boxTextCanBeSelected();
};

void TestDesktopLook::oneTextFace()
{
    UseOneTextFace();
    const QString face = QFontInfo(QApplication::font()).family();
    QCOMPARE(QFontInfo(MacSystemFont(12)).family(), face);
    QLabel label(QStringLiteral("Browse"));
    QCOMPARE(QFontInfo(label.font()).family(), face);
    // The stand-in keeps Helvetica's widths where one of those faces is there.
    if (QFontInfo(QFont(QStringLiteral("Liberation Sans"))).family() == QLatin1String("Liberation Sans"))
        QCOMPARE(face, QStringLiteral("Liberation Sans"));
}

void TestDesktopLook::iconThemeWhenInstalled()
{
    QTemporaryDir themes;
    writeTheme(themes.path(), QStringLiteral("Adwaita"));
    QIcon::setThemeSearchPaths({ themes.path() });
    QIcon::setThemeName(QStringLiteral("hicolor")); // what a bare X server names

    UseInstalledIconTheme();
    QCOMPARE(QIcon::themeName(), QStringLiteral("Adwaita"));
    const QIcon warning = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    QCOMPARE(centreOf(warning), qRgb(255, 0, 0));
}

void TestDesktopLook::qtIconsWithoutTheme()
{
    QTemporaryDir nothing;
    QIcon::setThemeSearchPaths({ nothing.path() });
    QIcon::setThemeName(QString());

    UseInstalledIconTheme();
    QCOMPARE(QIcon::themeName(), QString());
    QMessageBox box(QMessageBox::Warning, QString(), QStringLiteral("text"));
    QVERIFY(!box.iconPixmap().isNull()); // Qt's own
}

// The path in an end-of-run box, or the address of a page that did not open,
// can be selected and copied.
void TestDesktopLook::boxTextCanBeSelected()
{
    Qt::TextInteractionFlags text;
    Qt::TextInteractionFlags informative;
    QString focused;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->textInteractionFlags();
        informative
            = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))->textInteractionFlags();
        if (auto *button = qobject_cast<QPushButton *>(box->focusWidget()))
            focused = button->text().remove(u'&');
        box->done(QMessageBox::Yes);
    });
    QCOMPARE(MessageBox::show(nullptr, QMessageBox::Information, QString(), QStringLiteral("Done."),
                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                 QStringLiteral("RGE file: /home/anna/Desktop/Main Identity.rge")),
        QMessageBox::Yes);
    QVERIFY(text.testFlag(Qt::TextSelectableByMouse) && text.testFlag(Qt::TextSelectableByKeyboard));
    QVERIFY(informative.testFlag(Qt::TextSelectableByMouse));
    // The default button keeps the focus: Enter still answers.
    QCOMPARE(focused, QStringLiteral("Yes"));
}

QTEST_MAIN(TestDesktopLook)
#include "tst_desktoplook.moc"
