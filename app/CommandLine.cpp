/*
 * Reads the command line in two passes, each with a fresh Parser over its own argument list. The
 * first looks for help and version and leaves parse errors alone; the second turns a parse error
 * or a leftover word into a message on stderr. Both return an exit status when the program should
 * end and nothing when it should go on.
 */
#include "CommandLine.h"

#include "Printable.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>

#ifndef MAILFERRY_VERSION
#error "the build passes the project version as MAILFERRY_VERSION"
#endif

namespace {

constexpr int BadArguments = 2;

const char UsageBody[] = R"(
Mailferry converts an Apple Mail store into an RGE archive, the package that
Outlook 2011 for Mac imports, into a folder of mbox files or of maildirs, or
uploads it to a mail account over IMAP. It opens a window that proposes your
Apple Mail folder, lets you choose the mailboxes, asks where the mail goes
and converts.

Options:
  -h, --help     show this help and exit
  -v, --version  show the version and exit

The window also takes the standard options of Qt applications, such as
-platform NAME, -style NAME and -reverse.

To convert without a window, from a script or over SSH, use
mailferry-convert(1). See mailferry(1) for more.
)";

struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption help { { QStringLiteral("h"), QStringLiteral("help") } };
    QCommandLineOption version { { QStringLiteral("v"), QStringLiteral("version") } };
    bool parsed = false;

    // parse() only records what it finds, where process() would print and exit by itself; its
    // result is kept in parsed for the caller to judge.
    explicit Parser(const QStringList &arguments)
    {
        parser.addOption(help);
        parser.addOption(version);
        parsed = parser.parse(arguments);
    }
};

QString programName(const QStringList &arguments)
{
    // The last part of the path: "/usr/bin/mailferry" gives "mailferry". An empty list, or a first
    // argument without a file name, falls back to the fixed name.
    const QString name = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    return name.isEmpty() ? QStringLiteral("mailferry") : name;
}

// An argument quoted back is printed by the rule for every printed text.
void print(std::FILE *out, const QString &text)
{
    PrintSafely(out, text);
}

} // namespace

QString UsageText(const QString &programName)
{
    // Only the first line goes through arg(), so a percent sign in the body would stay as written.
    return QStringLiteral("Usage: %1 [OPTION]\n").arg(programName) + QString::fromLatin1(UsageBody);
}

std::optional<int> AnswerCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Qt's own options are not known here, so a failed parse is no error yet:
    // RefuseUnknownArguments decides once QApplication has taken them.
    Parser parsed(arguments);
    // Tested before the version, so help wins when both are given.
    if (parsed.parser.isSet(parsed.help)) {
        print(stdout, UsageText(programName(arguments)));
        return 0;
    }
    if (parsed.parser.isSet(parsed.version)) {
        print(stdout, QStringLiteral("Mailferry %1\n").arg(QLatin1String(MAILFERRY_VERSION)));
        return 0;
    }
    return std::nullopt;
}

std::optional<int> RefuseUnknownArguments(const QStringList &arguments)
{
    Parser parsed(arguments);
    QString problem;
    // A parse error is reported ahead of a stray word. "mailferry foo" parses, but leaves foo as a
    // positional argument and ends with status 2.
    if (!parsed.parsed)
        problem = parsed.parser.errorText();
    else if (!parsed.parser.positionalArguments().isEmpty())
        problem
            = QStringLiteral("Unexpected argument '%1'.").arg(parsed.parser.positionalArguments().first());
    if (problem.isEmpty())
        return std::nullopt;
    const QString name = programName(arguments);
    // One arg() call fills both places in a single pass, so a "%2" inside the program name is not
    // replaced.
    print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(name, problem));
    return BadArguments;
}
