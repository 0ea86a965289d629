#include "DurableAcknowledgements.h"

#include "ClientLogging.h"

#include <ThreadUtilities.h>

#include <QMutexLocker>
#include <QThread>
#include <QtConcurrent>
#include <QtDebug>

DurableAcknowledgements::DurableAcknowledgements(Sync sync, Send send)
    : m_sync(std::move(sync))
    , m_send(std::move(send))
{
}

DurableAcknowledgements::~DurableAcknowledgements()
{
    QFuture<void> task;
    {
        QMutexLocker lock(&m_mutex);
        task = m_task;
    }
    task.waitForFinished();
}

void DurableAcknowledgements::sendAfterSync(const KvrConfig &acknowledgement, const QString &user,
                                            const QString &connectionId)
{
    QMutexLocker lock(&m_mutex);
    m_waiting.append(Waiting{acknowledgement, user, connectionId});
    if (m_taskRunning)
        return; // the running task takes it after its current sync
    m_taskRunning = true;
    ensureThreadPoolCapacity();
    m_task = QtConcurrent::run([this] { syncWhileWaiting(); });
}

void DurableAcknowledgements::flush()
{
    QList<Waiting> waiting;
    {
        QMutexLocker lock(&m_mutex);
        waiting.swap(m_waiting);
    }
    if (!waiting.isEmpty())
        syncAndSend(waiting);
}

void DurableAcknowledgements::syncWhileWaiting()
{
    for (;;) {
        const qint64 early = m_lastSync.isValid() ? MinSyncIntervalMs - m_lastSync.elapsed() : 0;
        if (early > 0)
            QThread::msleep(quint64(early));
        QList<Waiting> waiting;
        {
            QMutexLocker lock(&m_mutex);
            if (m_waiting.isEmpty()) {
                m_taskRunning = false;
                return;
            }
            // Taken before the sync: what each acknowledges was stored
            // before it starts, so it covers them all.
            waiting.swap(m_waiting);
        }
        m_lastSync.start();
        syncAndSend(waiting);
    }
}

void DurableAcknowledgements::syncAndSend(const QList<Waiting> &waiting)
{
    if (!m_sync()) {
        qCDebug(lcRecords).noquote() << waiting.size() << "received records not made durable";
        return;
    }
    for (const Waiting &ack : waiting)
        m_send(ack.acknowledgement, ack.user, ack.connectionId);
}
