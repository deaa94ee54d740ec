/*
 * Adapts Qt to the desktop in two stages. PreferDesktopFileDialogs sets an environment variable
 * that Qt reads while the application object is made; ApplyDesktopLook later changes the font,
 * icon theme, accessibility and artwork of the running application. PutInReadingOrder and
 * UseTabFocus work on widgets that already exist.
 */
#include "DesktopLook.h"

#include "AccessibleNames.h"
#include "MacPointSizes.h"
#include "Platform.h"
#include "SharpArtwork.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QIcon>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// Themes that carry the freedesktop dialog icons in colour, best first.
const char *const CandidateThemes[] = { "Adwaita", "breeze", "Tango", "gnome", "oxygen" };

const QString WarningIcon = QStringLiteral("dialog-warning");

bool themeInstalled(const QString &name)
{
    for (const QString &folder : QIcon::themeSearchPaths()) {
        if (QFileInfo::exists(folder + u'/' + name + QStringLiteral("/index.theme")))
            return true;
    }
    return false;
}

} // namespace

void UseOneTextFace()
{
    QFont font = QApplication::font();
    // QFontInfo gives the family actually found on this system. The 12 serves the lookup alone;
    // the application font keeps its own size.
    font.setFamily(QFontInfo(MacSystemFont(12)).family());
    QApplication::setFont(font);
}

void UseInstalledIconTheme()
{
    if (!QIcon::themeName().isEmpty() && QIcon::hasThemeIcon(WarningIcon))
        return;
    const QString desktopTheme = QIcon::themeName();
    for (const char *candidate : CandidateThemes) {
        const QString name = QString::fromLatin1(candidate);
        if (!themeInstalled(name))
            continue;
        // hasThemeIcon answers for the current theme, so each candidate must be set before it can
        // be tested. If all fail, the desktop's theme is put back below.
        QIcon::setThemeName(name);
        if (QIcon::hasThemeIcon(WarningIcon))
            return;
    }
    QIcon::setThemeName(desktopTheme);
}

// Raising moves a widget to the end of its parent's child list, so raising all in sorted order
// leaves the list in that order. Rows are compared by exact y: a widget at y 10, x 200 comes
// before one at y 11, x 5.
void PutInReadingOrder(QWidget *form)
{
    QList<QWidget *> widgets = form->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    std::stable_sort(widgets.begin(), widgets.end(), [](const QWidget *a, const QWidget *b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    for (QWidget *widget : std::as_const(widgets))
        widget->raise();
}

void PreferDesktopFileDialogs()
{
    // A variable that is set but empty still counts as the user's choice.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME")
        || qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP")
        || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
}

void ApplyDesktopLook()
{
    UseOneTextFace();
    UseInstalledIconTheme();
    InstallAccessibleNames();
    UseSharpArtwork();
}

void UseTabFocus(std::initializer_list<QWidget *> widgets)
{
    if (!Platform::ControlsNeedTabFocus())
        return;
    for (QWidget *widget : widgets)
        widget->setFocusPolicy(Qt::StrongFocus);
}
