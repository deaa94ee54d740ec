#pragma once

#include <QString>

// Finds the default browser the way Mac OS X keeps it: the http handler in
// the console user's Launch Services preferences, and on 10.6 the path of its
// application bundle. Sets DefaultBrowserName.

struct LaunchServicesPlaces
{
    QString applicationsFolder = QStringLiteral("/Applications/");
    QString registerTool
        = QStringLiteral("/System/Library/Frameworks/CoreServices.framework/Versions/A/"
                         "Frameworks/LaunchServices.framework/Versions/A/Support/lsregister");
};

void DetectLaunchServicesBrowser(const QString &userName, const LaunchServicesPlaces &places = {});
