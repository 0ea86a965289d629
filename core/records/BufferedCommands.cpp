#include "BufferedCommands.h"

#include "BufferedCommandsFile.h"
#include "ClientLogging.h"
#include "SessionState.h"

#include <ServerProtocol.h>
#include <ThreadUtilities.h>
#include <WServerCommands.h>
#include <WivoraAccount.h>

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QtConcurrent>
#include <QtDebug>

#include <algorithm>

const QString BufferedCommands::FileName = QStringLiteral("bufferedcommands.bff");
const QString BufferedCommands::PartCommand = QStringLiteral("User::bufferedCommand");

namespace {

const QString kCommand = QStringLiteral("command");
const QString kCommandId = QStringLiteral("commandid");
const QString kPart = QStringLiteral("part");
const QString kTotalSize = QStringLiteral("totalsize");
const QString kData = QStringLiteral("data");
const QString kResponse = QStringLiteral("response");
const QString kSender = QLatin1String(ServerProtocol::RoutingKeySender);
const QString kConnectionId = QLatin1String(ServerProtocol::RoutingKeyConnectionId);

constexpr int kMaxLastPart = BufferedCommands::MaxRecordSize / BufferedCommands::PartSize - 1;

// The number of the last part of a record's binary form.
int lastPartOf(const QByteArray &form)
{
    return form.isEmpty() ? 0 : (form.size() - 1) / BufferedCommands::PartSize;
}

// Part `part` of the record with that "ID" and binary form, under an "ID" of
// its own.
KvrConfig partOf(const QString &commandId, const QByteArray &form, int part, int lastPart)
{
    KvrConfig partRecord;
    partRecord.SetID();
    partRecord.sv(kCommand, BufferedCommands::PartCommand);
    partRecord.sv(kCommandId, commandId);
    partRecord.SetValue(kPart, QString::number(part));
    partRecord.SetValue(kTotalSize, QString::number(lastPart));
    partRecord.SetValue(kData, form.mid(part * BufferedCommands::PartSize, BufferedCommands::PartSize));
    return partRecord;
}

// Part `part` of parts 0..lastPart; a record of one part is whole at once.
int percentOf(int part, int lastPart)
{
    return lastPart == 0 ? 100 : part * 100 / lastPart;
}

// The most a record of parts 0..lastPart may hold.
qint64 declaredBytes(int lastPart)
{
    return qint64(lastPart + 1) * BufferedCommands::PartSize;
}

// A non-negative decimal number, or -1.
int partNumber(const KvrConfig &record, const QString &key)
{
    bool ok = false;
    const int number = record.gv(key).toInt(&ok);
    return ok && number >= 0 ? number : -1;
}

// What a peer may hand to the plug-ins this way: plug-in commands, never the
// main server's own names.
bool isDeliverable(const QString &command)
{
    return command.contains(QLatin1String(":::"))
        && !command.startsWith(QLatin1String(ServerProtocol::LocalPrefix))
        && !command.startsWith(QLatin1String(ServerProtocol::WebLocalPrefix));
}

} // namespace

BufferedCommands::BufferedCommands(SessionState *session, Roads roads, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_roads(std::move(roads))
{
    if (m_roads.syncDelivered && m_roads.send)
        m_durableAcks = std::make_unique<DurableAcknowledgements>(m_roads.syncDelivered, m_roads.send);
}

BufferedCommands::~BufferedCommands()
{
    stop();
    QList<QFuture<void>> running;
    {
        QMutexLocker lock(&m_mutex);
        for (const Sender &sender : qAsConst(m_senders))
            running << sender.future;
    }
    for (QFuture<void> &future : running)
        future.waitForFinished();
}

void BufferedCommands::setAckTimeoutMs(int ms)
{
    m_ackTimeoutMs = qMax(ms, 10); // never a busy retry loop
}

QString BufferedCommands::filePath(const QString &owner)
{
    return SessionState::userFolder(owner) + QLatin1Char('/') + FileName;
}

QString BufferedCommands::journalPath(const QString &owner)
{
    return SessionState::userFolder(owner) + QLatin1Char('/') + BufferedCommandsStore::JournalName;
}

QList<KvrConfig> BufferedCommands::pendingCommands(const QString &user) const
{
    QMutexLocker lock(&m_mutex);
    return m_queues.value(user);
}

// ------------------------------------------------------------------ the store

bool BufferedCommands::addBufferedCommand(const QString &user, const KvrConfig &record)
{
    const QString owner = m_session->userName();
    if (owner.isEmpty() || user.isEmpty()) {
        qCDebug(lcRecords).noquote() << "buffered command dropped: no session or no receiver";
        return false;
    }
    // No peer takes a larger one, and it would hold up every later record.
    if (record.SerializeConfigBinary().size() > MaxRecordSize) {
        qCDebug(lcRecords).noquote() << "buffered command dropped: larger than" << MaxRecordSize << "bytes";
        return false;
    }
    QMutexLocker lock(&m_mutex);
    // A plug-in may buffer while it starts, before the login loads the file:
    // load it now so that what waits there is neither lost nor overtaken.
    if (m_owner != owner)
        loadLocked(owner);
    m_queues[user].append(record);
    const bool stored = storeReadyLocked() && m_store.recordAdded(user, record);
    if (!stored)
        qCDebug(lcRecords).noquote() << "buffered command not stored for" << m_owner;
    startSenderLocked(user);
    lock.unlock();
    {
        // A sender waiting for an acknowledgement may send it meanwhile.
        QMutexLocker ackLock(&m_ackMutex);
        ++m_adds;
        m_ackArrived.wakeAll();
    }
    return stored;
}

bool BufferedCommands::saveBufferedCommands()
{
    QMutexLocker lock(&m_mutex);
    return saveLocked();
}

void BufferedCommands::loadBufferedCommands()
{
    const QString owner = m_session->userName();
    QMutexLocker lock(&m_mutex);
    if (owner.isEmpty())
        return;
    if (m_owner != owner) {
        loadLocked(owner);
        return;
    }
    // Already loaded by an add of this session: the queues are the newer.
    for (auto it = m_queues.cbegin(); it != m_queues.cend(); ++it) {
        if (!it.value().isEmpty())
            startSenderLocked(it.key());
    }
}

void BufferedCommands::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        ++m_generation;
        m_owner.clear();
        m_queues.clear();
        m_store.close();
    }
    {
        // Ends every acknowledgement wait now rather than at its time-out.
        QMutexLocker lock(&m_ackMutex);
        m_ackArrived.wakeAll();
    }
    // What was delivered is acknowledged while the links are still there;
    // otherwise its senders would relay it again.
    if (m_durableAcks)
        m_durableAcks->flush();
    QMutexLocker lock(&m_reassemblyMutex);
    m_reassembly.clear();
}

void BufferedCommands::loadLocked(const QString &owner)
{
    ++m_generation;
    m_owner = owner;
    m_store.close();
    m_queues = m_store.open(SessionState::userFolder(owner));
    for (auto it = m_queues.cbegin(); it != m_queues.cend(); ++it) {
        if (!it.value().isEmpty())
            startSenderLocked(it.key());
    }
}

bool BufferedCommands::saveLocked()
{
    if (!storeReadyLocked() || !m_store.compact(m_queues)) {
        qCDebug(lcRecords).noquote() << "buffered commands not saved for" << m_owner;
        return false;
    }
    return true;
}

bool BufferedCommands::storeReadyLocked()
{
    return !m_owner.isEmpty() && m_store.isOpen() && !SessionState::ensureUserFolder(m_owner).isEmpty();
}

void BufferedCommands::startSenderLocked(const QString &user)
{
    Sender &sender = m_senders[user];
    if (sender.active && sender.generation == m_generation)
        return;
    // A sender of an earlier generation may still be finishing its step; the
    // new one waits for it, so one user's records never go out twice at once.
    QFuture<void> previous = sender.future;
    const quint64 generation = m_generation;
    sender.generation = generation;
    sender.active = true;
    ensureThreadPoolCapacity();
    sender.future = QtConcurrent::run([this, user, generation, previous]() mutable {
        previous.waitForFinished();
        sendBufferedCommands(user, generation);
    });
}

// ------------------------------------------------------------------ sending

// The parts sent to one receiver and not yet acknowledged, oldest first, and
// the record whose parts are going out.
struct BufferedCommands::Window
{
    struct Part
    {
        QString id;
        int bytes = 0;
        bool lastOfRecord = false;
        QDeadlineTimer acknowledgedBy;
    };
    QList<Part> parts;
    int bytes = 0;
    // Records from the queue's head on that have parts on the way.
    int records = 0;
    // The last of them, and its next part to go.
    QString commandId;
    QByteArray form;
    int nextPart = 0;
    int lastPart = -1;

    int nextPartBytes() const { return qMin(PartSize, form.size() - nextPart * PartSize); }
    bool hasPartsToSend() const { return nextPart <= lastPart; }
    // Whether a part of that size may go now; the first always may.
    bool hasRoomFor(int partBytes) const
    {
        return parts.isEmpty() || (parts.size() < MaxPartsInFlight && bytes + partBytes <= MaxBytesInFlight);
    }
};

void BufferedCommands::sendBufferedCommands(const QString &user, quint64 generation)
{
    Window window;
    for (;;) {
        // Read before the queue is: a record added from now on ends the wait.
        const quint64 addsSeen = m_adds;
        if (!sendAhead(user, generation, window) || window.parts.isEmpty())
            break;
        const Window::Part &oldest = window.parts.first();
        const AckWait outcome = waitForPartAck(oldest.id, oldest.acknowledgedBy, generation, addsSeen);
        if (outcome == AckWait::RecordAdded)
            continue;
        const Window::Part done = window.parts.takeFirst();
        window.bytes -= done.bytes;
        const bool acknowledged = outcome == AckWait::Acknowledged;
        qCDebug(lcRecords).nospace().noquote() << "response table for id " << done.id << " result "
                                               << (acknowledged ? "true" : "false");
        if (acknowledged) {
            if (done.lastOfRecord) {
                --window.records;
                if (!headDelivered(user, generation))
                    break;
            }
            continue;
        }
        if (m_generation != generation)
            break;
        // The head goes through the relay instead; what was sent after it
        // goes again from its first part.
        forgetAcks(window);
        window = Window();
        KvrConfig head;
        {
            QMutexLocker lock(&m_mutex);
            if (m_generation != generation)
                break;
            head = m_queues.value(user).value(0);
        }
        if (relay(user, head, generation) && !headDelivered(user, generation))
            break;
    }
    forgetAcks(window);
    reportProgress(Direction::Send, user, -1);
}

bool BufferedCommands::sendAhead(const QString &user, quint64 generation, Window &window)
{
    for (;;) {
        if (m_generation != generation)
            return false;
        if (!window.hasPartsToSend()) {
            KvrConfig next;
            {
                QMutexLocker lock(&m_mutex);
                if (m_generation != generation)
                    return false;
                // Only this sender removes from this queue and adds only
                // append, so the records under way are still at its head.
                const QList<KvrConfig> queue = m_queues.value(user);
                if (queue.size() <= window.records) {
                    // Decided under the lock an add takes: a record added
                    // from now on starts a new sender.
                    if (window.parts.isEmpty())
                        m_senders[user].active = false;
                    return true;
                }
                next = queue.at(window.records);
            }
            if (m_roads.hasPeerLink && !m_roads.hasPeerLink(user) && m_roads.openPeerLink)
                m_roads.openPeerLink(user);
            window.commandId = next.GetID();
            window.form = next.SerializeConfigBinary();
            window.nextPart = 0;
            window.lastPart = lastPartOf(window.form);
            ++window.records;
        }
        if (!window.hasRoomFor(window.nextPartBytes()))
            return true;
        sendPart(user, window);
    }
}

void BufferedCommands::sendPart(const QString &user, Window &window)
{
    const int bytes = window.nextPartBytes();
    const int part = window.nextPart++;
    reportProgress(Direction::Send, user, percentOf(part, window.lastPart));
    const KvrConfig partRecord = partOf(window.commandId, window.form, part, window.lastPart);
    const QString partId = partRecord.GetID();
    {
        // Registered before sending: the answer may come back at once.
        QMutexLocker lock(&m_ackMutex);
        m_pendingAcks.insert(partId, PendingAck{user, false});
    }
    window.parts.append(Window::Part{partId, bytes, part == window.lastPart,
                                     QDeadlineTimer(m_ackTimeoutMs.load(), Qt::PreciseTimer)});
    window.bytes += bytes;
    if (m_roads.send)
        m_roads.send(partRecord, user, QString());
    qCDebug(lcRecords).nospace().noquote() << "command sended User::bufferedCommand id: " << partId;
}

bool BufferedCommands::headDelivered(const QString &user, quint64 generation)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_generation != generation)
            return false;
        QList<KvrConfig> &queue = m_queues[user];
        const KvrConfig head = queue.takeFirst();
        if (queue.isEmpty())
            m_queues.remove(user);
        if (storeReadyLocked())
            m_store.recordDelivered(user, head, m_queues);
    }
    reportProgress(Direction::Send, user, -1);
    return true;
}

void BufferedCommands::forgetAcks(const Window &window)
{
    QMutexLocker lock(&m_ackMutex);
    for (const Window::Part &part : window.parts)
        m_pendingAcks.remove(part.id);
}

BufferedCommands::AckWait BufferedCommands::waitForPartAck(const QString &partId, const QDeadlineTimer &deadline,
                                                           quint64 generation, quint64 addsSeen)
{
    QMutexLocker lock(&m_ackMutex);
    for (;;) {
        const bool acknowledged = m_pendingAcks.value(partId).acknowledged;
        // stop() changes the generation before it wakes the waiters.
        if (acknowledged || m_generation != generation || deadline.hasExpired()) {
            m_pendingAcks.remove(partId);
            return acknowledged ? AckWait::Acknowledged : AckWait::Unacknowledged;
        }
        if (m_adds != addsSeen)
            return AckWait::RecordAdded;
        m_ackArrived.wait(&m_ackMutex, deadline);
    }
}

bool BufferedCommands::relay(const QString &user, const KvrConfig &record, quint64 generation)
{
    QString owner;
    {
        QMutexLocker lock(&m_mutex);
        if (m_generation != generation)
            return false;
        owner = m_owner;
    }
    // Relayed as the user whose file holds the record, never as another.
    const QSharedPointer<WivoraAccount> account = m_session->account();
    if (SessionState::canonicalUserName(account->getUserName()) != owner)
        return false;
    const QByteArray form = record.SerializeConfigBinary();
    bool relayed = true;
    if (form.size() <= WServerCommands::MaxExchangeRecordSize) {
        relayed = relayOne(user, record, account);
    } else {
        // No relay request carries it whole: the parts go one by one, and
        // the receiver joins them as it joins parts from a link.
        const int lastPart = lastPartOf(form);
        for (int part = 0; relayed && part <= lastPart; ++part) {
            if (m_generation != generation)
                return false;
            reportProgress(Direction::Send, user, percentOf(part, lastPart));
            relayed = relayOne(user, partOf(record.GetID(), form, part, lastPart), account);
        }
    }
    qCDebug(lcRecords).nospace().noquote() << "buffered command relayed to " << user << ": "
                                           << (relayed ? "true" : "false");
    return relayed;
}

bool BufferedCommands::relayOne(const QString &user, const KvrConfig &record,
                                const QSharedPointer<WivoraAccount> &account)
{
    return m_roads.relay ? m_roads.relay(user, record, account)
                         : WServerCommands::sendExchangeCommand(user, record, account);
}

// ------------------------------------------------------------------ receiving

void BufferedCommands::receiveBufferedPart(const KvrConfig &record)
{
    if (record.CheckKeyExist(kResponse))
        receiveAcknowledgement(record);
    else
        receivePart(record, false);
}

bool BufferedCommands::receiveRelayedPart(const KvrConfig &record)
{
    // An acknowledgement means nothing without the link its part went on.
    return record.CheckKeyExist(kResponse) || receivePart(record, true);
}

void BufferedCommands::receiveAcknowledgement(const KvrConfig &record)
{
    const QString sender = SessionState::canonicalUserName(record.gv(kSender));
    QMutexLocker lock(&m_ackMutex);
    const auto pending = m_pendingAcks.find(record.GetID());
    // Only the user the part went to can acknowledge it.
    if (pending == m_pendingAcks.end() || sender.isEmpty()
        || SessionState::canonicalUserName(pending->user) != sender)
        return;
    pending->acknowledged = true;
    m_ackArrived.wakeAll();
}

bool BufferedCommands::receivePart(const KvrConfig &record, bool relayed)
{
    const QString sender = record.gv(kSender);
    const QString senderKey = SessionState::canonicalUserName(sender);
    const QString commandId = record.gv(kCommandId);
    const int part = partNumber(record, kPart);
    const int lastPart = partNumber(record, kTotalSize);
    const QByteArray data = record.GetValue(kData);
    if (senderKey.isEmpty() || part < 0 || lastPart < 0 || part > lastPart || lastPart > kMaxLastPart
        || data.isEmpty() || data.size() > PartSize) {
        qCDebug(lcRecords).noquote() << "buffered part refused from" << sender;
        return true;
    }

    KvrConfig whole;
    {
        QMutexLocker lock(&m_reassemblyMutex);
        QList<Reassembly> &records = m_reassembly[senderKey];
        auto entry = std::find_if(records.begin(), records.end(), [&](const Reassembly &r) {
            return r.commandId == commandId && r.relayed == relayed;
        });
        if (part == 0) {
            // A record starts (again) at its first part: leftovers of an
            // abandoned attempt are dropped.
            if (entry != records.end())
                records.erase(entry);
            const auto declaredByAll = [&records] {
                qint64 sum = 0;
                for (const Reassembly &r : records)
                    sum += declaredBytes(r.lastPart);
                return sum;
            };
            // The oldest unfinished records of this sender make room.
            while (!records.isEmpty()
                   && (records.size() >= MaxReassembliesPerSender
                       || declaredByAll() + declaredBytes(lastPart) > MaxRecordSize))
                records.removeFirst();
            records.append(Reassembly{commandId, relayed, lastPart, 0, QByteArray()});
            entry = records.end() - 1;
        }
        if (entry == records.end() || entry->nextPart != part || entry->lastPart != lastPart) {
            if (entry != records.end())
                records.erase(entry);
            if (records.isEmpty())
                m_reassembly.remove(senderKey);
            qCDebug(lcRecords).noquote() << "buffered part out of order from" << sender << "discarded";
            return true;
        }
        entry->bytes.append(data);
        ++entry->nextPart;
        if (part == lastPart) {
            const bool sound = whole.DeserializeConfigBinary(entry->bytes);
            records.erase(entry);
            if (records.isEmpty())
                m_reassembly.remove(senderKey);
            // Unacknowledged, the sender relays the record instead.
            if (!sound || !isDeliverable(whole.gv(kCommand))) {
                qCDebug(lcRecords).noquote() << "buffered command from" << sender << "refused";
                return true;
            }
        }
    }

    reportProgress(Direction::Receive, sender, percentOf(part, lastPart));
    if (part == lastPart) {
        reportProgress(Direction::Receive, sender, -1);
        // The routing keys are this host's to set, never the sender's.
        whole.RemoveKeysWithPrefix(QLatin1String(ServerProtocol::RoutingKeyPrefix));
        whole.sv(kSender, sender);
        // Unacknowledged, the sender tries again later; the relay keeps what
        // is not durable here.
        if ((m_roads.deliver && !m_roads.deliver(whole))
            || (relayed && m_roads.syncDelivered && !m_roads.syncDelivered())) {
            qCDebug(lcRecords).noquote() << "buffered command from" << sender << "not stored";
            return false;
        }
    }
    if (relayed || !m_roads.send)
        return true;
    KvrConfig acknowledgement;
    acknowledgement.sv(QStringLiteral("ID"), record.GetID());
    acknowledgement.sv(kResponse, QStringLiteral("ok"));
    acknowledgement.sv(kCommand, PartCommand);
    // The last acknowledgement makes the sender forget the record: it goes
    // only once the record is durable, so a receiver that ends before that
    // gets it again.
    if (part == lastPart && m_durableAcks)
        m_durableAcks->sendAfterSync(acknowledgement, sender, record.gv(kConnectionId));
    else
        m_roads.send(acknowledgement, sender, record.gv(kConnectionId));
    return true;
}


void BufferedCommands::reportProgress(Direction direction, const QString &user, int percent) const
{
    if (m_roads.progress)
        m_roads.progress(direction, user, percent);
}
