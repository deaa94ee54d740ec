#include "ConsoleProgress.h"

#include <QString>

namespace {

constexpr int BarWidth = 30;
constexpr qint64 RedrawMilliseconds = 100;

void print(std::FILE *out, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), out);
    std::fflush(out);
}

} // namespace

QString FormatDuration(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg(hours ? (seconds / 60) % 60 : seconds / 60, hours ? 2 : 1, 10, QLatin1Char('0'))
                                          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds) : minutesAndSeconds;
}

ConsoleProgress::ConsoleProgress(std::FILE *out, bool terminal, QObject *parent)
    : QObject(parent), m_out(out), m_terminal(terminal)
{
}

void ConsoleProgress::started(const QString &mailFolder, const QString &packagePath)
{
    m_clock.start();
    print(m_out, QStringLiteral("Converting %1\n        to %2\n").arg(mailFolder, packagePath));
}

void ConsoleProgress::setTotal(uint total)
{
    m_total = total;
    m_done = 0;
    print(m_out, QStringLiteral("Found %1 message%2\n").arg(total).arg(total == 1 ? "" : "s"));
    m_clock.restart();
    if (m_terminal)
        drawBar(true);
}

void ConsoleProgress::advance()
{
    ++m_done;
    if (m_terminal)
        drawBar(m_done == m_total);
}

void ConsoleProgress::finished()
{
    if (m_barShown)
        print(m_out, QStringLiteral("\n"));
    m_barShown = false;
}

void ConsoleProgress::drawBar(bool force)
{
    const qint64 now = m_clock.elapsed();
    if (!force && m_lastDraw >= 0 && now - m_lastDraw < RedrawMilliseconds)
        return;
    m_lastDraw = now;
    const double fraction = m_total ? double(m_done) / m_total : 1.0;
    const int filled = int(fraction * BarWidth);
    const double seconds = now / 1000.0;
    const double rate = seconds > 0.2 ? m_done / seconds : 0.0;
    QString left = QStringLiteral("--:--");
    if (rate > 0)
        left = FormatDuration(qint64((m_total - m_done) / rate + 0.5));
    const QString line = QStringLiteral("\r[%1%2] %3/%4 %5% %6 msg/s, %7 left \x1b[K")
                             .arg(QString(filled, QLatin1Char('#')), QString(BarWidth - filled, QLatin1Char('-')))
                             .arg(m_done)
                             .arg(m_total)
                             .arg(int(fraction * 100), 3)
                             .arg(qint64(rate + 0.5))
                             .arg(left);
    print(m_out, line);
    m_barShown = true;
}
