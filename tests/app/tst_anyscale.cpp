// Every window on a 1280x800 screen at the scale factor this test process
// runs with (QT_SCALE_FACTOR, set by CTest: 1, 1.5 or 2): the window with its
// frame lies within the screen's free area, every button is in view without
// scrolling, all text is drawn in the one face, and the forms' right margins
// are their left ones.
#include "EveryWindow.h"
#include "ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

namespace {

// The offscreen platform's one screen, as on a laptop.
const char ScreenConfig[] = R"({ "screens": [ { "name": "laptop", "x": 0, "y": 0,
    "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })";

// The families the widget draws its text in: its own font's, and those of
// every stretch of rich text in it.
QStringList facesOf(QWidget *widget)
{
    QStringList faces { QFontInfo(widget->font()).family() };
    QTextDocument document;
    document.setDefaultFont(widget->font());
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        if (!Qt::mightBeRichText(label->text()))
            return faces;
        document.setHtml(label->text());
    } else if (auto *edit = qobject_cast<QTextEdit *>(widget)) {
        document.setHtml(edit->toHtml());
    } else {
        return faces;
    }
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (!fragment.fragment().text().trimmed().isEmpty())
                faces.append(QFontInfo(fragment.fragment().charFormat().font()).family());
        }
    }
    return faces;
}

} // namespace

class TestAnyScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void oneTextFace_data();
    void oneTextFace();
    void picturesAreSharp_data();
    void picturesAreSharp();
    void placeholdersFit_data();
    void placeholdersFit();
    void rightMarginIsTheLeftOne_data();
    void rightMarginIsTheLeftOne();

private:
    void everyWindow();
};

void TestAnyScale::initTestCase()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE((QSizeF(screen->size()) * screen->devicePixelRatio()).toSize(), QSize(1280, 800));
    QCOMPARE(
        screen->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
    QVERIFY(EveryWindow::Prepare());
}

void TestAnyScale::everyWindow()
{
    QTest::addColumn<QString>("window");
    for (const QString &name : EveryWindow::Names())
        QTest::newRow(qPrintable(name)) << name;
}

void TestAnyScale::fitsTheScreen_data()
{
    everyWindow();
}

void TestAnyScale::fitsTheScreen()
{
    QFETCH(QString, window);
    const std::unique_ptr<QWidget> made = EveryWindow::Make(window);
    made->show();
    QVERIFY(QTest::qWaitForWindowExposed(made.get()));
    // With a window manager's frame around it.
    const QSize screen = made->screen()->availableGeometry().size();
    const QSize framed = made->size().grownBy(WindowFrameAllowance());
    QVERIFY2(framed.width() <= screen.width() && framed.height() <= screen.height(),
        qPrintable(QStringLiteral("%1x%2 on %3x%4")
                       .arg(framed.width())
                       .arg(framed.height())
                       .arg(screen.width())
                       .arg(screen.height())));
    // Fixed in size, but for the file dialogs, which stay resizable within the screen.
    if (!window.endsWith(QLatin1String("dialog")))
        QCOMPARE(made->minimumSize(), made->maximumSize());
    int buttons = 0;
    for (QAbstractButton *button : made->findChildren<QAbstractButton *>()) {
        if (!button->isVisible())
            continue;
        ++buttons;
        // Wholly in view: not cut by the window's edge, nor scrolled away.
        QCOMPARE(button->visibleRegion(), QRegion(button->rect()));
        QVERIFY(made->rect().contains(QRect(button->mapTo(made.get(), QPoint()), button->size())));
    }
    // Only the two windows that wait for the network have no button.
    const bool waiting = window == QLatin1String("update check") || window == QLatin1String("download");
    QCOMPARE(buttons > 0, !waiting);
}

void TestAnyScale::oneTextFace_data()
{
    everyWindow();
}

void TestAnyScale::oneTextFace()
{
    QFETCH(QString, window);
    const std::unique_ptr<QWidget> made = EveryWindow::Make(window);
    made->show();
    const QString face = QFontInfo(QApplication::font()).family();
    QList<QWidget *> widgets = made->findChildren<QWidget *>();
    widgets.prepend(made.get());
    for (QWidget *widget : std::as_const(widgets)) {
        for (const QString &used : facesOf(widget))
            QVERIFY2(used == face, qPrintable(widget->objectName() + QLatin1String(": ") + used));
    }
}

void TestAnyScale::picturesAreSharp_data()
{
    everyWindow();
}

// Every picture of the program is drawn with as many pixels as the screen
// has: the larger drawing at 1.5 and 2. (A message box's icon is the icon
// theme's, drawn by Qt.)
void TestAnyScale::picturesAreSharp()
{
    QFETCH(QString, window);
    const std::unique_ptr<QWidget> made = EveryWindow::Make(window);
    made->show();
    const qreal ratio = made->devicePixelRatioF();
    for (QLabel *label : made->findChildren<QLabel *>()) {
        if (!label->pixmap().isNull() && !label->objectName().startsWith(QLatin1String("qt_")))
            QVERIFY2(label->pixmap().devicePixelRatio() >= ratio, qPrintable(label->objectName()));
    }
}

void TestAnyScale::placeholdersFit_data()
{
    everyWindow();
}

// A field's grey hint is read whole, not cut at the field's edge.
void TestAnyScale::placeholdersFit()
{
    QFETCH(QString, window);
    const std::unique_ptr<QWidget> made = EveryWindow::Make(window);
    made->show();
    for (QLineEdit *field : made->findChildren<QLineEdit *>()) {
        if (field->placeholderText().isEmpty() || !field->isVisible())
            continue;
        // Qt's own margins inside a field: its frame and two pixels each side.
        const int room = field->contentsRect().width() - 2 * 2
            - 2 * field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field)
            - field->textMargins().left() - field->textMargins().right();
        QVERIFY2(field->fontMetrics().horizontalAdvance(field->placeholderText()) <= room,
            qPrintable(field->objectName() + QLatin1String(": ") + field->placeholderText()));
    }
}

void TestAnyScale::rightMarginIsTheLeftOne_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("leftmost");
    QTest::addColumn<int>("band");
    QTest::newRow("agreement") << QStringLiteral("agreement") << QStringLiteral("label") << 0;
    QTest::newRow("progress sheet") << QStringLiteral("progress sheet") << QStringLiteral("label") << 0;
    // Their text column begins beside the backdrop's band, 136 pixels wide.
    QTest::newRow("update offer") << QStringLiteral("update offer") << QStringLiteral("textEdit") << 136;
    QTest::newRow("major update offer")
        << QStringLiteral("major update offer") << QStringLiteral("textEdit") << 136;
    QTest::newRow("download finished")
        << QStringLiteral("download finished") << QStringLiteral("RestartLabel") << 136;
}

// The rightmost widget ends as far from the window's right edge as the
// leftmost begins from its left one (or from the backdrop's band); a
// backdrop picture that fills the window from its left edge is no widget of
// the layout.
void TestAnyScale::rightMarginIsTheLeftOne()
{
    QFETCH(QString, window);
    QFETCH(QString, leftmost);
    QFETCH(int, band);
    const std::unique_ptr<QWidget> made = EveryWindow::Make(window);
    int right = 0;
    for (QWidget *widget : made->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (widget->x() > 0 && !widget->isHidden())
            right = std::max(right, widget->geometry().right() + 1);
    }
    QCOMPARE(made->width() - right, EveryWindow::Find(made.get(), leftmost)->x() - band);
}

int main(int argc, char **argv)
{
    // The screen is set before the application is made; the scale factor
    // comes from the environment as on a user's desktop.
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("screen.json")));
    if (!dir.isValid() || !config.open(QIODevice::WriteOnly) || config.write(ScreenConfig) < 0)
        return 1;
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    QApplication app(argc, argv);
    TestAnyScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_anyscale.moc"
