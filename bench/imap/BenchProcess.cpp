/*
 * Runs programs for the benchmark and measures what they cost. runTimed spawns a command directly
 * and takes its resource usage from the wait for that very process; convertUpload builds a
 * converter command and environment and hands them to it. messagesUnder asks the server for a
 * count with which a run can be checked, and median condenses the figures of several runs.
 */
#include "BenchProcess.h"

#include "DovecotServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double processorSeconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

Timed runTimed(const QStringList &command, const QProcessEnvironment &environment, const QString &log)
{
    // These lists own the bytes that argv and envp point into, so they must stay alive and
    // unchanged until the spawn.
    QList<QByteArray> arguments, variables;
    for (const QString &argument : command)
        arguments.append(QFile::encodeName(argument));
    const QProcessEnvironment used
        = environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment;
    for (const QString &variable : used.toStringList())
        variables.append(variable.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    // posix_spawn finds the end of both arrays by a null pointer.
    argv.push_back(nullptr);
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const QByteArray logName = QFile::encodeName(log);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, logName.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order added: standard output must already be the log when standard
    // error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    timespec start {}, end {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    // The program is not looked up in PATH, so argv[0] has to be a usable path. Errors come back
    // as the return value.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Timed result;
    int status = 0;
    rusage usage {};
    // The order matters: after a failed spawn there is no child, and wait4 is not reached. A child
    // ended by a signal counts as failed too.
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0) {
        QFile said(log);
        said.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s: %s\n", argv[0], said.readAll().constData());
        return result;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond difference may be negative and still adds up: from 10.9 s to 12.1 s gives 2 -
    // 0.8 = 1.2.
    result.seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    result.processor = processorSeconds(usage);
    // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200 MB.
    result.peakMb = double(usage.ru_maxrss) / 1024.0;
    return result;
}

Timed convertUpload(const DovecotServer &server, quint16 port, const QString &converter, const QString &store,
    const QString &root, bool plain)
{
    // The folder also holds the log and is removed on return, which is late enough because
    // runTimed prints the log of a failed run itself.
    QTemporaryDir state; // the upload journal of this run alone
    const QString address = QStringLiteral("%1://%2@localhost:%3/%4")
                                .arg(plain ? "imap" : "imaps", DovecotServer::user())
                                .arg(port)
                                .arg(root);
    QStringList command { converter, "--format", "imap", "--ca-file", server.caFile(), store, address };
    // Index 1 keeps the program's path first, where runTimed expects it.
    if (plain)
        command.insert(1, "--insecure-plain");
    // Starting from the system's environment keeps its other variables, since runTimed passes a
    // non-empty environment on as it is.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MAILFERRY_IMAP_PASSWORD"), DovecotServer::password());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    return runTimed(command, environment, state.filePath(QStringLiteral("convert.log")));
}

int messagesUnder(const DovecotServer &server, const QString &root)
{
    QProcess doveadm;
    doveadm.start(QStringLiteral("doveadm"),
        { "-c", server.configFile(), "mailbox", "status", "-u", DovecotServer::user(), "-t", "messages",
            root + "*" });
    doveadm.waitForFinished(-1);
    // Output such as "messages=42" yields 42; without an equals sign or a number after it, the
    // result is 0.
    return QByteArray(doveadm.readAllStandardOutput()).trimmed().split('=').value(1).toInt();
}

double median(QList<double> values)
{
    // The list is a copy, so the caller's order stays. With an even count the upper middle value
    // is taken: 1, 2, 3, 4 gives 3.
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}
