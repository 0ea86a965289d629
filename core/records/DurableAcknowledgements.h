#pragma once

#include <KvrConfig.h>

#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

// Acknowledgements that may go only once what they acknowledge is on disk.
// Each waits for the next sync, run by a task on the global pool (one at a
// time), which then sends every acknowledgement that waited when it began.
// A lone record's sync starts at once; in a burst the syncs are spaced
// MinSyncIntervalMs apart, so that each covers many records and rewrites the
// file's last page once for all of them.
class DurableAcknowledgements
{
public:
    static constexpr int MinSyncIntervalMs = 10;

    // Makes everything stored so far durable; false when that failed.
    using Sync = std::function<bool()>;
    // Puts an acknowledgement on the link connectionId to user.
    using Send = std::function<void(const KvrConfig &acknowledgement, const QString &user, const QString &connectionId)>;

    DurableAcknowledgements(Sync sync, Send send);
    // Waits for the task.
    ~DurableAcknowledgements();
    DurableAcknowledgements(const DurableAcknowledgements &) = delete;
    DurableAcknowledgements &operator=(const DurableAcknowledgements &) = delete;

    // Sends it after the next sync; never when that sync fails (its sender
    // then keeps the record and offers it again).
    void sendAfterSync(const KvrConfig &acknowledgement, const QString &user, const QString &connectionId);
    // Syncs now, on the calling thread, and sends those waiting.
    void flush();

private:
    struct Waiting
    {
        KvrConfig acknowledgement;
        QString user;
        QString connectionId;
    };

    // The task: syncs and sends until nothing waits.
    void syncWhileWaiting();
    void syncAndSend(const QList<Waiting> &waiting);

    const Sync m_sync;
    const Send m_send;
    QMutex m_mutex;
    QList<Waiting> m_waiting;
    QFuture<void> m_task;
    bool m_taskRunning = false;
    QElapsedTimer m_lastSync; // the task's own
};
