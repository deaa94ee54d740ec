#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A slow or broken network link for one test: a TCP proxy on a free loopback
// port in front of a server on another loopback port (the test's Dovecot),
// run by its own thread from start() until the object is destroyed.
//
// Contract:
// - Every connection accepted on port() gets its own connection to the
//   target; bytes pass unchanged in both directions, up (client to server)
//   and down (server to client). Any number of connections, one after the
//   other or at once (a client that reconnects goes through it again).
// - setRate() limits each direction to so many bytes a second, summed over
//   all connections, with bursts of at most a tenth of a second's worth
//   (at least 1 KB); 0 (the default) is no limit. It takes effect at once.
// - The proxy holds at most 16 KB per connection and direction and keeps the
//   kernel's socket buffers on its side small, so that a client writing
//   through a slow link sees its writes wait as on a real one. The client's
//   own send buffer still takes what the kernel gives it.
// - setReading(false) stops reading from the clients: what they send stays in
//   their buffers, as with a server that stops reading; down still flows.
//   setReading(true) resumes.
// - cut() drops every open connection at once with a reset on both sides, as
//   a failed network does; connections made afterwards are served as before.
// - bytesUp() and bytesDown() count the bytes delivered to the other side in
//   each direction since start(), over all connections; connections() counts
//   the connections accepted. All may be called from any thread.
// Nothing here is timed against a deadline: a slow machine only moves bytes
// more slowly, never faster than the rate.
class ThrottlingProxy
{
public:
    enum class Direction { Up, Down };

    explicit ThrottlingProxy(quint16 targetPort);
    ~ThrottlingProxy();
    ThrottlingProxy(const ThrottlingProxy &) = delete;
    ThrottlingProxy &operator=(const ThrottlingProxy &) = delete;

    // Listens on a free loopback port and starts the thread; false with
    // errorString() when it cannot.
    bool start();
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }

    void setRate(Direction direction, qint64 bytesPerSecond);
    void setReading(bool reading);
    void cut();

    qint64 bytesUp() const { return m_bytes[0].load(); }
    qint64 bytesDown() const { return m_bytes[1].load(); }
    int connections() const { return m_connections.load(); }

private:
    struct Link;
    void run();
    void wake();

    quint16 m_targetPort;
    quint16 m_port = 0;
    int m_listener = -1;
    int m_wake = -1; // an eventfd that interrupts the thread's poll()
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_reading { true };
    std::atomic<int> m_cuts { 0 }; // cut() requests not yet carried out
    std::atomic<qint64> m_rates[2] { 0, 0 };
    std::atomic<qint64> m_bytes[2] { 0, 0 };
    std::atomic<int> m_connections { 0 };
    QString m_error;
};
