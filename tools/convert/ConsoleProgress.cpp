#include "ConsoleProgress.h"

#include <QString>

namespace {

constexpr int BarWidth = 30;
constexpr int RedrawMilliseconds = 100;

void print(std::FILE *out, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), out);
    std::fflush(out);
}

} // namespace

QString FormatDuration(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = hours ? (seconds / 60) % 60 : seconds / 60;
    const QString tail = QStringLiteral("%1:%2")
                             .arg(minutes, hours ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QStringLiteral("%1:%2").arg(hours).arg(tail) : tail;
}

ConsoleProgress::ConsoleProgress(std::FILE *out, bool terminal, QObject *parent)
    : QObject(parent), m_out(out), m_terminal(terminal)
{
    m_timer.setInterval(RedrawMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(false); });
}

void ConsoleProgress::started(const QString &mailFolder, const QString &packagePath)
{
    print(m_out, QStringLiteral("Converting %1\n        to %2\n").arg(mailFolder, packagePath));
    m_timer.start();
}

void ConsoleProgress::setTotal(uint total)
{
    m_done = 0;
    m_total = total;
}

void ConsoleProgress::advance()
{
    m_done.fetch_add(1, std::memory_order_relaxed);
}

void ConsoleProgress::finished()
{
    m_timer.stop();
    refresh(true);
    if (m_barShown)
        print(m_out, QStringLiteral("\n"));
    m_barShown = false;
}

void ConsoleProgress::refresh(bool final)
{
    const qint64 total = m_total;
    if (total < 0)
        return;   // still looking for messages
    if (!m_totalShown) {
        m_totalShown = true;
        m_clock.start();
        print(m_out, QStringLiteral("Found %1 message%2\n").arg(total).arg(total == 1 ? "" : "s"));
    }
    if (m_terminal && (final || total > 0))
        drawBar();
}

void ConsoleProgress::drawBar()
{
    const qint64 total = m_total;
    const qint64 done = qMin<qint64>(m_done, total);
    const double fraction = total ? double(done) / double(total) : 1.0;
    const int filled = int(fraction * BarWidth);
    const double seconds = double(m_clock.elapsed()) / 1000.0;
    const double rate = seconds > 0.2 ? double(done) / seconds : 0.0;
    const QString left = rate > 0 ? FormatDuration(qint64(double(total - done) / rate + 0.5)) : QStringLiteral("--:--");
    print(m_out, QStringLiteral("\r[%1%2] %3/%4 %5% %6 msg/s, %7 left \x1b[K")
                     .arg(QString(filled, QLatin1Char('#')), QString(BarWidth - filled, QLatin1Char('-')))
                     .arg(done)
                     .arg(total)
                     .arg(int(fraction * 100), 3)
                     .arg(qint64(rate + 0.5))
                     .arg(left));
    m_barShown = true;
}
