/*
 * Answers help and version before QApplication exists, refuses leftover arguments after it, then
 * hands over to StartMailferry.
 */
#include "CommandLine.h"
#include "DesktopLook.h"
#include "StartUp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The test is whether a status is held, so 0 ends the program too.
    if (const std::optional<int> status = AnswerCommandLine(argc, argv))
        return *status;
    PreferDesktopFileDialogs();
    QApplication app(argc, argv);
    if (const std::optional<int> status = RefuseUnknownArguments(QApplication::arguments()))
        return *status;
    return StartMailferry(app);
}
