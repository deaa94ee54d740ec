/*
 * Answers the default-browser question on Linux through the freedesktop lookup.
 */
#include "FreedesktopBrowser.h"
#include "Platform.h"

QString Platform::DefaultBrowser()
{
    return FindFreedesktopBrowser();
}
