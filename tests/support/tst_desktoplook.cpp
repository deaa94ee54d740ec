// The application's look here: one text face, message-box icons from an
// installed icon theme or Qt's own, and boxes whose text can be copied.
#include "DesktopLook.h"
#include "MacPointSizes.h"
#include "MessageBox.h"
#include "OpenRecorder.h"
#include "ShowInFiles.h"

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
    void desktopFileDialogsOnADesktop();
    void showInFilesWithoutFileManager();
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
// On a desktop session with no Qt theme chosen, the file chooser portal is
// asked for; a theme the user chose, or no desktop at all, is left alone.
void TestDesktopLook::desktopFileDialogsOnADesktop()
{
    const QByteArray theme = qgetenv("QT_QPA_PLATFORMTHEME");
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    PreferDesktopFileDialogs();
    QCOMPARE(qgetenv("QT_QPA_PLATFORMTHEME"), QByteArray("xdgdesktopportal"));

    qputenv("QT_QPA_PLATFORMTHEME", "kde");
    PreferDesktopFileDialogs();
    QCOMPARE(qgetenv("QT_QPA_PLATFORMTHEME"), QByteArray("kde"));

    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("XDG_CURRENT_DESKTOP");
    PreferDesktopFileDialogs();
    QVERIFY(!qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME"));

    for (const auto &[name, value] : { std::pair("QT_QPA_PLATFORMTHEME", theme),
             std::pair("XDG_CURRENT_DESKTOP", desktop), std::pair("DBUS_SESSION_BUS_ADDRESS", bus) }) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

// With no session bus (so no file manager to ask), "Show in Files" opens the
// folder that holds the output with the system's opener.
void TestDesktopLook::showInFilesWithoutFileManager()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    OpenRecorder recorder;
    ShowInFiles(QStringLiteral("/home/anna/Desktop/Apple Mail mbox"));
    QCOMPARE(recorder.urls, QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/home/anna/Desktop")) });
}

#include "tst_desktoplook.moc"
