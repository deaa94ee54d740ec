/*
 * Finds the default browser of the user that ConsoleUserName reports.
 */
#include "LaunchServicesBrowser.h"
#include "Platform.h"

QString Platform::DefaultBrowser()
{
    return FindLaunchServicesBrowser(ConsoleUserName());
}
