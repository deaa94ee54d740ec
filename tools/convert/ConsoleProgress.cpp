/*
 * Prints the start line, the message count and, on a terminal, a bar that is redrawn in place.
 * started() sets the timer going, refresh() reads the two atomic counters at each tick, and
 * finished() stops the timer and shows the last state.
 */
#include "ConsoleProgress.h"

#include "Printable.h"
#include "run/ProgressEstimate.h"

#include <QString>

namespace {

constexpr int BarWidth = 30;
constexpr int RedrawMilliseconds = 100;

// The bar's own text: numbers and the control characters that redraw it.
void drawOver(std::FILE *out, const QString &text)
{
    std::fputs(text.toUtf8().constData(), out);
    std::fflush(out);
}

} // namespace

ConsoleProgress::ConsoleProgress(std::FILE *out, bool terminal, QObject *parent)
    : QObject(parent)
    , m_out(out)
    , m_terminal(terminal)
{
    m_timer.setInterval(RedrawMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(false); });
}

void ConsoleProgress::started(const QString &mailFolder, const QString &packagePath)
{
    PrintSafely(m_out, QStringLiteral("Converting %1\n        to %2\n").arg(mailFolder, packagePath));
    m_timer.start();
}

void ConsoleProgress::setTotal(uint total)
{
    // Cleared before the total is stored, so that a redraw which sees the new total does not pair
    // it with an old count.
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
        PrintSafely(m_out, QStringLiteral("\n"));
    m_barShown = false;
}

void ConsoleProgress::refresh(bool final)
{
    const qint64 total = m_total;
    if (total < 0)
        return; // still looking for messages
    if (!m_totalShown) {
        m_totalShown = true;
        // Started when the total is first seen, so that the elapsed time leaves out the search for
        // messages.
        m_clock.start();
        PrintSafely(m_out, QStringLiteral("Found %1 message%2\n").arg(total).arg(total == 1 ? "" : "s"));
    }
    if (m_terminal && (final || total > 0))
        drawBar();
}

void ConsoleProgress::drawBar()
{
    const ProgressEstimate estimate = EstimateProgress(m_done, m_total, m_clock.elapsed());
    // Rounded down: 0.5 fills 15 of the 30 places, and 0.99 fills 29.
    const int filled = int(estimate.fraction * BarWidth);
    const QString left
        = estimate.secondsLeft ? FormatDuration(*estimate.secondsLeft) : QStringLiteral("--:--");
    // The carriage return goes back to the line's start, and \x1b[K erases what a longer text left
    // behind.
    drawOver(m_out,
        QStringLiteral("\r[%1%2] %3/%4 %5% %6 msg/s, %7 left \x1b[K")
            .arg(QString(filled, QLatin1Char('#')), QString(BarWidth - filled, QLatin1Char('-')))
            .arg(estimate.done)
            .arg(estimate.total)
            .arg(int(estimate.fraction * 100), 3)
            .arg(qint64(estimate.rate + 0.5))
            .arg(left));
    m_barShown = true;
}
