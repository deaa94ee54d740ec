/*
 * Defines the two shared paths, empty until start-up code sets them.
 */
#include "ResourcePaths.h"

QString ResourcesPath;
QString LinksFilePath;
