/*
 * Carries TCP bytes between clients and one loopback server from a single thread that multiplexes
 * every socket with poll(). start() opens the listener and launches run(); the setters and cut()
 * only store an atomic value and wake that thread, which acts on it in its next round. A round
 * tops up the byte allowances, builds the poll set from the state of each link, then reads into
 * and sends from the held buffers. The links belong to the thread alone, so they need no lock.
 */
#include "ThrottlingProxy.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype HeldBytes = 16 * 1024; // per connection and direction
constexpr int SocketBuffer = 16 * 1024; // asked of the kernel for the proxy's sockets
// The sleep while held bytes wait only for allowance: at 20000 bytes a second, 5 ms add 100 bytes.
constexpr int WaitForRateMs = 5;

void setSmallBuffers(int fd)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &SocketBuffer, sizeof SocketBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SocketBuffer, sizeof SocketBuffer);
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Closes with a reset instead of an orderly end, as a failed link does.
void reset(int fd)
{
    if (fd < 0)
        return;
    // Lingering switched on with a time of zero makes close() discard unsent data and send a
    // reset.
    const linger abortive { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

} // namespace

// One client connection and its connection to the target. Index 0 of each
// pair is the way up (client to server), 1 the way down.
struct ThrottlingProxy::Link
{
    // Each socket appears twice, the client as from[0] and to[1], the server as from[1] and to[0],
    // so closing both entries of from closes the whole link.
    std::array<int, 2> from { -1, -1 }; // where each direction reads: client, server
    std::array<int, 2> to { -1, -1 }; // where it writes: server, client
    std::array<QByteArray, 2> held;
    std::array<bool, 2> ended { false, false }; // its reader has said end of file
    std::array<bool, 2> shut { false, false }; // and that end was passed on

    bool finished() const { return shut[0] && shut[1]; }
};

ThrottlingProxy::ThrottlingProxy(quint16 targetPort)
    : m_targetPort(targetPort)
{ }

ThrottlingProxy::~ThrottlingProxy()
{
    // The thread is joined before the handles are closed, because it polls both. It is not
    // joinable when start() was not called or failed.
    if (m_thread.joinable()) {
        m_stop = true;
        wake();
        m_thread.join();
    }
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_wake >= 0)
        ::close(m_wake);
}

bool ThrottlingProxy::start()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listener < 0 || m_wake < 0) {
        m_error
            = QStringLiteral("Cannot make a socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Accepted sockets inherit the small buffers, with the window they announce.
    setSmallBuffers(m_listener);
    // Port 0 lets the kernel choose a free port; getsockname() then writes the chosen one back
    // into address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        m_error = QStringLiteral("Cannot listen on a loopback port: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // run() accepts until the call fails, so a blocking listener would hold up all links once no
    // client is left.
    setNonBlocking(m_listener);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
    return true;
}

void ThrottlingProxy::setRate(Direction direction, qint64 bytesPerSecond)
{
    // A negative rate becomes 0, which means no limit.
    m_rates[direction == Direction::Up ? 0 : 1] = std::max<qint64>(0, bytesPerSecond);
    wake();
}

void ThrottlingProxy::setReading(bool reading)
{
    m_reading = reading;
    wake();
}

void ThrottlingProxy::cut()
{
    ++m_cuts;
    wake();
}

void ThrottlingProxy::wake()
{
    // The eventfd stays readable until run() reads it, so a wake that arrives just before poll()
    // is not lost. Callers store their value first and wake second.
    if (m_wake >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
}

void ThrottlingProxy::run()
{
    using Clock = std::chrono::steady_clock;
    QList<Link> links;
    double allowance[2] = { 0, 0 }; // bytes each direction may still send now
    Clock::time_point last = Clock::now();

    const auto drop = [](Link &link) {
        reset(link.from[0]);
        reset(link.from[1]);
        link.from[0] = link.from[1] = -1;
        link.shut[0] = link.shut[1] = true;
    };

    while (!m_stop) {
        // One exchange takes all pending requests together. Clients still queued at the listener
        // are not in links yet and survive the cut.
        if (m_cuts.exchange(0) > 0) {
            for (Link &link : links)
                drop(link);
            links.clear();
        }

        // The allowance grows with the time passed, up to a tenth of a second's worth.
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        for (int way = 0; way < 2; ++way) {
            const qint64 rate = m_rates[way].load();
            // At 20000 bytes a second the cap is 2000 bytes and 50 ms add 1000; at 1000 a second
            // the cap is 1024.
            const double burst = std::max<double>(1024, rate / 10.0);
            allowance[way] = rate == 0 ? 0 : std::min(burst, allowance[way] + rate * seconds);
        }
        const auto mayWrite = [&](int way) {
            // The cast drops fractions, so 0.9 of a byte permits nothing yet, but the double keeps
            // it and slow rates still add up.
            return m_rates[way].load() == 0 ? HeldBytes : static_cast<qsizetype>(allowance[way]);
        };

        // What to wait for.
        QList<pollfd> watched { { m_wake, POLLIN, 0 }, { m_listener, POLLIN, 0 } };
        bool waitingForRate = false;
        for (const Link &link : links) {
            for (int way = 0; way < 2; ++way) {
                // A full buffer stops the reading, so data backs up in the kernel and finally
                // stalls the sender.
                const bool reads
                    = !link.ended[way] && link.held[way].size() < HeldBytes && (way == 1 || m_reading.load());
                const bool writes = !link.held[way].isEmpty() && mayWrite(way) > 0;
                // POLLOUT is not requested without allowance, as a writable socket would make the
                // loop spin. The short timeout replaces it; otherwise poll() could sleep without
                // end.
                waitingForRate |= !link.held[way].isEmpty() && mayWrite(way) == 0;
                // Both entries are added even with no events wanted: this keeps four per link, and
                // poll() reports errors and hang-ups regardless.
                watched.append({ link.from[way], static_cast<short>(reads ? POLLIN : 0), 0 });
                watched.append({ link.to[way], static_cast<short>(writes ? POLLOUT : 0), 0 });
            }
        }
        if (::poll(watched.data(), static_cast<nfds_t>(watched.size()), waitingForRate ? WaitForRateMs : -1)
                < 0
            && errno != EINTR)
            break;

        if (watched[0].revents & POLLIN) {
            // Reading resets the counter, folding several wakes into one; left unread, it would
            // make every poll() return at once.
            quint64 count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
        }
        if (watched[1].revents & POLLIN) {
            for (int client; (client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                setSmallBuffers(client);
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                setSmallBuffers(server);
                const sockaddr_in target = loopback(m_targetPort);
                if (server < 0
                    || ::connect(server, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
                    reset(client);
                    if (server >= 0)
                        ::close(server);
                    continue;
                }
                const int on = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // Non-blocking mode comes only after connect(), whose result is therefore final
                // when tested above.
                setNonBlocking(client);
                setNonBlocking(server);
                Link link;
                link.from[0] = link.to[1] = client;
                link.from[1] = link.to[0] = server;
                links.append(link);
                ++m_connections;
            }
        }

        // The links as they were when poll() was called: those accepted just now follow next round.
        const qsizetype polled = (watched.size() - 2) / 4;
        for (qsizetype i = 0; i < polled; ++i) {
            Link &link = links[i];
            for (int way = 0; way < 2 && !link.finished(); ++way) {
                // For link 1 on the way down, the reading entry is 2 + 4 + 2 = 8 and the writing
                // entry 9.
                const pollfd &reading = watched[2 + 4 * i + 2 * way];
                const short writeEvents = watched[2 + 4 * i + 2 * way + 1].revents;
                // A reset, or a hang-up where nothing more is read: the link is gone.
                if (((reading.revents | writeEvents) & POLLERR)
                    || ((reading.revents & POLLHUP) && !(reading.events & POLLIN))) {
                    drop(link);
                    break;
                }
                if (reading.revents & (POLLIN | POLLHUP)) {
                    char buffer[HeldBytes];
                    // Never zero here, since POLLIN was requested only with space left; a
                    // zero-length recv() would return 0 and pass for end of file.
                    const qsizetype room = HeldBytes - link.held[way].size();
                    const ssize_t got = ::recv(link.from[way], buffer, static_cast<size_t>(room), 0);
                    if (got > 0)
                        link.held[way].append(buffer, got);
                    else if (got == 0)
                        link.ended[way] = true;
                    else if (errno != EAGAIN && errno != EINTR) {
                        drop(link);
                        break;
                    }
                }
                if ((writeEvents & POLLOUT) && !link.held[way].isEmpty()) {
                    // The allowance is asked again because links share it: of 1500 bytes, a first
                    // link sending 1200 leaves 300 for the next.
                    const qsizetype wanted = std::min(link.held[way].size(), mayWrite(way));
                    const ssize_t sent = ::send(
                        link.to[way], link.held[way].constData(), static_cast<size_t>(wanted), MSG_NOSIGNAL);
                    if (sent > 0) {
                        link.held[way].remove(0, sent);
                        m_bytes[way] += sent;
                        if (m_rates[way].load() > 0)
                            allowance[way] -= static_cast<double>(sent);
                    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                        drop(link);
                        break;
                    }
                }
                // The end is passed on only after the last held byte has gone, and the other
                // direction stays open.
                if (link.ended[way] && link.held[way].isEmpty() && !link.shut[way]) {
                    ::shutdown(link.to[way], SHUT_WR);
                    link.shut[way] = true;
                }
            }
            // Both ways ended in order, so this is a normal close; dropped links already have -1
            // here.
            if (link.finished() && link.from[0] >= 0) {
                ::close(link.from[0]);
                ::close(link.from[1]);
                link.from[0] = link.from[1] = -1;
            }
        }
        links.removeIf([](const Link &link) { return link.finished(); });
    }
    for (Link &link : links)
        drop(link);
}
