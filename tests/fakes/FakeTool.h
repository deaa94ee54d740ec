#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Stand-ins for system tools: small shell scripts that a test puts where the
// program looks for the real tool. They record the arguments they were given,
// one NUL-terminated string each, so that blanks, quotes and newlines in an
// argument survive the recording.
namespace FakeTool {

inline QString write(const QString &folder, const QString &name, const QByteArray &body)
{
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    script.write("#!/bin/sh\n" + body);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A script that records its arguments into recordFile, prints the contents of
// outputFile (when given) and exits with exitCode.
inline QByteArray recordingBody(
    const QString &recordFile, const QString &outputFile = QString(), int exitCode = 0)
{
    QByteArray body = "printf '%s\\0' \"$@\" > '" + recordFile.toUtf8() + "'\n";
    if (!outputFile.isEmpty())
        body += "/bin/cat '" + outputFile.toUtf8() + "'\n";
    return body + "exit " + QByteArray::number(exitCode) + '\n';
}

// A script that prints text and exits with exitCode. The text is kept in a
// file beside the script so that it needs no quoting.
inline QString writePrinting(
    const QString &folder, const QString &name, const QByteArray &text, int exitCode = 0)
{
    const QString outputFile = folder + u'/' + name + QStringLiteral(".out");
    QFile output(outputFile);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    output.write(text);
    output.close();
    return write(
        folder, name, recordingBody(folder + u'/' + name + QStringLiteral(".args"), outputFile, exitCode));
}

inline QStringList recordedArguments(const QString &recordFile)
{
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("<not run>") };
    QStringList arguments;
    for (const QByteArray &argument : file.readAll().split('\0'))
        arguments.append(QString::fromUtf8(argument));
    arguments.removeLast(); // what follows the last terminator
    return arguments;
}

// Sets environment variables for as long as it lives, and gives each its
// former value, or its absence, back at the end.
class Environment
{
public:
    Environment() = default;
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;
    ~Environment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

    void set(const QByteArray &name, const QString &value)
    {
        remember(name);
        qputenv(name.constData(), value.toUtf8());
    }

    void unset(const QByteArray &name)
    {
        remember(name);
        qunsetenv(name.constData());
    }

    // PATH holds the folder alone, which is made if need be: only the fakes
    // put there can be found, and no real system tool runs.
    void onlyFakesOnPath(const QString &folder)
    {
        QDir().mkpath(folder);
        set("PATH", folder);
    }

private:
    void remember(const QByteArray &name)
    {
        if (m_saved.contains(name))
            return;
        if (qEnvironmentVariableIsSet(name.constData()))
            m_saved.insert(name, qgetenv(name.constData()));
        else
            m_saved.insert(name, std::nullopt);
    }

    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace FakeTool
