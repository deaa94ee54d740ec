#pragma once

#include <QString>

// Tells the user that a page, a document or a new mail could not be opened,
// with the address or path as selectable text, so that it can be opened by
// hand. The box hangs over whatever window is active.
void ReportUnopened(const QString &url);

// The box's text and informative text for a URL, as ReportUnopened shows them.
struct UnopenedNotice
{
    QString text;
    QString informativeText;
};
UnopenedNotice DescribeUnopened(const QString &url);
