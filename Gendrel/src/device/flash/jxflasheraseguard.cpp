#include "device/flash/jxflasheraseguard.h"

#include <QHash>
#include <QMutex>
#include <QThread>

#include <algorithm>

#include "device/flash/jxflashbackup.h"
#include "jxlog.h"

bool JXFlashEraseGuard::tellsApart(const QString& uuid)
{
    return std::any_of(uuid.cbegin(), uuid.cend(),
                       [](QChar c) { return !c.isNull() && !c.isSpace() && c != QChar(0xFF); });
}

void JXFlashEraseGuard::take(const QString& uuid)
{
    if (m_operations <= 0) {
        JX_CRITICAL << "a device is taken for an erase outside any operation; it is not taken";
        return;
    }
    m_uuid = tellsApart(uuid) ? uuid : QString();
    m_held = true;
}

void JXFlashEraseGuard::release()
{
    m_uuid.clear();
    m_held = false;
}

quint64 JXFlashEraseGuard::erasesOf(const QString& uuid, bool count)
{
    // Clients of one model run on threads of their own; the count is the program's. Never destroyed: an action
    // still running as the program ends (its stop waited for by the device manager's end) may erase or confirm.
    static QMutex* const mutex = new QMutex;
    static auto* const erases = new QHash<QString, quint64>;
    QMutexLocker lock(mutex);
    quint64& erased = (*erases)[uuid];
    if (count)
        ++erased;
    return erased;
}

bool JXFlashEraseGuard::mayErase()
{
    // A stopped action (its client let go: the window closed, the program ending) starts no erase: the writing back
    // that has to follow it would be cut with the program, and the user's data with it. One that erased already
    // writes back as far as it gets (confirm).
    if (QThread::currentThread()->isInterruptionRequested()) {
        JX_CRITICAL << "the action was asked to end; the device is not erased";
        return false;
    }
    return countErase();
}

bool JXFlashEraseGuard::countErase()
{
    if (!m_held) {
        JX_CRITICAL << "nothing tells which device the erase is for; it is not erased";
        return false;
    }
    m_lastErased = m_uuid;
    m_lastEraseCount = qint64(erasesOf(m_uuid, true));
    return true;
}

bool JXFlashEraseGuard::erasedByAnotherSinceOwn() const
{
    if (m_lastEraseCount < 0 || qint64(erasesOf(m_lastErased, false)) == m_lastEraseCount)
        return false;
    JX_CRITICAL << "another client erased the device"
                << (m_lastErased.isEmpty() ? QStringLiteral("without a UUID") : m_lastErased)
                << "since this one's write-back was cut off; what that left is gone, and it is not written back: read "
                   "the device again";
    return true;
}

bool JXFlashEraseGuard::confirm(const char* before)
{
    if (!countErase())
        return false;
    QString now;
    const bool answered = m_device.readUuid && m_device.readUuid(now) && tellsApart(now);
    if (!m_uuid.isEmpty()) {
        if (answered && now == m_uuid)
            return true;
        JX_CRITICAL << "the device erased (UUID" << m_uuid << ") is no longer there"
                    << (now.isEmpty() ? QString() : QStringLiteral("(another, UUID %1, is)").arg(now)) << "; nothing is"
                    << before;
        return false;
    }
    // A device that gave no UUID is told apart only by what it holds: the one erased holds nothing.
    if (answered) {
        JX_CRITICAL << "the device erased gave no UUID, the one there now gives" << now << "; nothing is" << before;
        return false;
    }
    QByteArray flash;
    if (!m_device.readErasedArea || !m_device.readErasedArea(flash) || flash.isEmpty()) {
        JX_CRITICAL << "the device erased gave no UUID and its flash can not be read back; nothing is" << before;
        return false;
    }
    if (!JXFlashBackup::isErased(flash, 0, flash.size())) {
        JX_CRITICAL << "the device erased gave no UUID and the one there now holds data: another device took its "
                       "place; nothing is"
                    << before;
        return false;
    }
    return true;
}
