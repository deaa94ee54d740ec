#include "ProgramWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace Platform {

namespace {

constexpr int PollEarlyMs = 100;
constexpr int PollLateMs = 2000;

// Polls one child with waitpid until it has ended. Polling keeps clear of
// the SIGCHLD handling that QProcess may have installed for its own children.
class ChildWatch : public QObject
{
public:
    ChildWatch(pid_t pid, FailureNotice onFailure)
        : QObject(QCoreApplication::instance())
        , m_pid(pid)
        , m_onFailure(std::move(onFailure))
    {
        m_age.start();
        connect(&m_timer, &QTimer::timeout, this, &ChildWatch::poll);
        m_timer.start(PollEarlyMs);
    }

private:
    void poll()
    {
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == 0) {
            if (m_age.elapsed() > StartFailureWindowMs)
                m_timer.setInterval(PollLateMs);
            return;
        }
        // ECHILD: somebody else reaped it, and its status is unknown.
        const bool failed = ended == m_pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const bool early = m_age.elapsed() <= StartFailureWindowMs;
        m_timer.stop();
        FailureNotice notice = std::move(m_onFailure);
        deleteLater();
        if (failed && early && notice)
            notice();
    }

    pid_t m_pid;
    FailureNotice m_onFailure;
    QElapsedTimer m_age;
    QTimer m_timer;
};

struct SpawnSettings
{
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // A session of its own: Ctrl-C in the terminal that started us, or
        // our own end, does not take the user's browser down with us.
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
};

} // namespace

bool startWatched(const QString &program, const QStringList &arguments, FailureNotice onFailure)
{
    if (program.isEmpty())
        return false;
    std::vector<QByteArray> texts { QFile::encodeName(program) };
    for (const QString &argument : arguments)
        texts.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    SpawnSettings settings;
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &settings.files, &settings.attributes, argv.data(), environ) != 0)
        return false;
    if (QCoreApplication::instance())
        new ChildWatch(pid, std::move(onFailure));
    return true;
}

} // namespace Platform
