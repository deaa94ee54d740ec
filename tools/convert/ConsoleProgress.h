#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdio>

// Shows how a conversion advances: a live bar on a terminal, one line per
// stage when the output goes to a pipe or a file.
//
// The worker's signals reach setTotal() and advance() directly on the worker
// thread, where they only count; the screen is redrawn from a timer on the
// main thread. So a run of a hundred thousand messages does not wake the
// main thread a hundred thousand times.
class ConsoleProgress : public QObject
{
    Q_OBJECT

public:
    ConsoleProgress(std::FILE *out, bool terminal, QObject *parent = nullptr);

    void started(const QString &mailFolder, const QString &packagePath);
    void finished();

    // Called on the worker thread.
    void setTotal(uint total);
    void advance();

private:
    void refresh(bool final);
    void drawBar();

    std::FILE *m_out;
    bool m_terminal;
    std::atomic<qint64> m_total { -1 };
    std::atomic<uint> m_done { 0 };
    bool m_totalShown = false;
    bool m_barShown = false;
    QElapsedTimer m_clock;
    QTimer m_timer;
};
