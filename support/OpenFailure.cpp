/*
 * Turns an address that could not be opened into a warning box. DescribeUnopened picks the wording
 * from the form of the address, and ReportUnopened shows it through MessageBox::show, so it is
 * recorded there too.
 */
#include "OpenFailure.h"

#include "MessageBox.h"

#include <QApplication>
#include <QUrl>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OpenFailure", text);
}

QWidget *activeWindow()
{
    // A modal dialog goes first, since it blocks the other windows. With no active window the
    // result is null and the box has no parent.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

} // namespace

// Both prefixes are seven characters long, hence mid(7): "mailto:a@b" leaves "a@b". They are
// tested before the strict URL check, which a path with blanks could fail.
UnopenedNotice DescribeUnopened(const QString &url)
{
    // Local pages are "file://" and the path as it is, blanks included.
    if (url.startsWith(QLatin1String("file://")))
        return { tr("The document could not be opened."),
            tr("No program was found to show it. It is this file:\n\n%1").arg(url.mid(7)) };
    if (url.startsWith(QLatin1String("mailto:")))
        return { tr("No mail program could be started for a message to support."),
            tr("Write to this address with the mail program you use:\n\n%1").arg(url.mid(7)) };
    if (url.isEmpty() || !QUrl(url, QUrl::StrictMode).isValid())
        return { tr("The page could not be opened."),
            tr("Its address in the links file MailferryLink.plist is missing or not valid:\n\n%1")
                .arg(url.isEmpty() ? tr("(no address)") : url) };
    return { tr("The page could not be opened."),
        tr("No web browser could be started for it. Its address:\n\n%1").arg(url) };
}

void ReportUnopened(const QString &url)
{
    const UnopenedNotice notice = DescribeUnopened(url);
    MessageBox::show(activeWindow(), QMessageBox::Warning, QStringLiteral("Mailferry"), notice.text,
        QMessageBox::Ok, QMessageBox::NoButton, notice.informativeText);
}
