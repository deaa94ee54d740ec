#pragma once

#include "run/StoreOverview.h"

#include <QList>
#include <QObject>

class QThread;

// Reads the overview of a store off the GUI thread, so that a store of many
// thousand messages does not freeze the window while its folders are listed.
// Only the newest reading is answered: one started before it runs to its end
// and is forgotten (a reading cannot be cut short).
class OverviewReader : public QObject
{
    Q_OBJECT

public:
    explicit OverviewReader(QObject *parent = nullptr);
    // Waits for the readings still going: they use nothing of the window.
    ~OverviewReader() override;

    void read(const QByteArray &mailFolder, const OverviewOptions &options);
    bool isReading() const { return m_reading; }

signals:
    // On the GUI thread, once the newest reading has ended.
    void ready(const StoreOverview &overview);

private:
    QList<QThread *> m_threads;
    quint64 m_generation = 0;
    bool m_reading = false;
};
