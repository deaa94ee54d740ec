#pragma once

#include <QString>

// Finds the default browser the way Mac OS X keeps it: the http handler in
// the console user's Launch Services preferences, and on 10.6 the path of its
// application bundle. The text rules it uses are in BrowserTextRules.h.

struct LaunchServicesPlaces
{
    QString applicationsFolder = QStringLiteral("/Applications/");
    QString registerTool
        = QStringLiteral("/System/Library/Frameworks/CoreServices.framework/Versions/A/"
                         "Frameworks/LaunchServices.framework/Versions/A/Support/lsregister");
};

// The browser's name, or on 10.6 the path of its bundle; empty when the
// preferences name no http handler.
QString FindLaunchServicesBrowser(const QString &userName, const LaunchServicesPlaces &places = {});

// The system version as sw_vers reports it, for example "10.6.8"; empty when
// it cannot be had.
QString QueryOsVersion();
