/*
 * Runs each reading on its own thread and passes on only the newest result, told apart by a
 * generation number.
 */
#include "OverviewReader.h"

#include <QThread>

#include <memory>

OverviewReader::OverviewReader(QObject *parent)
    : QObject(parent)
{ }

OverviewReader::~OverviewReader()
{
    for (QThread *thread : std::as_const(m_threads)) {
        // Destroying a QThread that still runs is fatal, so the wait comes first.
        thread->wait();
        delete thread;
    }
}

void OverviewReader::read(const QByteArray &mailFolder, const OverviewOptions &options)
{
    const quint64 generation = ++m_generation;
    m_reading = true;
    auto overview = std::make_shared<StoreOverview>();
    QThread *thread = QThread::create(
        [overview, mailFolder, options] { *overview = ReadStoreOverview(mailFolder, options); });
    m_threads.append(thread);
    // With this as context the lambda runs on the reader's thread, so the members need no lock.
    connect(thread, &QThread::finished, this, [this, thread, overview, generation] {
        m_threads.removeOne(thread);
        thread->deleteLater();
        // If reading 2 starts before 1 ends, 1 stops here and m_reading stays true.
        if (generation != m_generation)
            return;
        m_reading = false;
        emit ready(*overview);
    });
    thread->start(QThread::LowPriority);
}
