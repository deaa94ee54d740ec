#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <cstdio>

// Shows how a conversion advances: a live bar on a terminal, one line per
// stage when the output goes to a pipe or a file.
class ConsoleProgress : public QObject
{
    Q_OBJECT

public:
    ConsoleProgress(std::FILE *out, bool terminal, QObject *parent = nullptr);

    void started(const QString &mailFolder, const QString &packagePath);
    void finished();

public slots:
    void setTotal(uint total);
    void advance();

private:
    void drawBar(bool force);

    std::FILE *m_out;
    bool m_terminal;
    uint m_total = 0;
    uint m_done = 0;
    bool m_barShown = false;
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1;
};

// "1:05" or "2:03:07" for a number of seconds.
QString FormatDuration(qint64 seconds);
