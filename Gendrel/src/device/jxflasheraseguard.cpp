/*
 * Checks that an erase reaches the device it was meant for. take records that device's UUID, but
 * only inside an operation (m_operations above zero). mayErase refuses while nothing is taken.
 * confirm runs after the erase and asks the device that answers now whether it is the same one: by
 * UUID when one was recorded, otherwise by giving no UUID and reading back an erased flash.
 * release forgets both.
 */
#include "device/jxflasheraseguard.h"

#include <algorithm>

#include "device/jxflashbackup.h"
#include "jxlog.h"

// A UUID made only of null, space or 0xFF characters, or an empty one, tells no device apart.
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
    // A blank UUID is kept as empty, so confirm falls back on the erased-flash test.
    m_uuid = tellsApart(uuid) ? uuid : QString();
    m_held = true;
}

void JXFlashEraseGuard::release()
{
    m_uuid.clear();
    m_held = false;
}

bool JXFlashEraseGuard::mayErase() const
{
    if (!m_held)
        JX_CRITICAL << "nothing tells which device the erase is for; it is not erased";
    return m_held;
}

bool JXFlashEraseGuard::confirm(const char* before)
{
    if (!mayErase())
        return false;
    QString now;
    // False when no reader is set, the read fails or the answer is blank.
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
    // Every byte read back must be 0xFF; a single other byte means a device holding data.
    if (!JXFlashBackup::isErased(flash, 0, flash.size())) {
        JX_CRITICAL << "the device erased gave no UUID and the one there now holds data: another device took its "
                       "place; nothing is"
                    << before;
        return false;
    }
    return true;
}
