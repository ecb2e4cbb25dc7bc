#ifndef JXFLASHERASEGUARD_H
#define JXFLASHERASEGUARD_H

#include <QByteArray>
#include <QString>

#include <functional>

// Which device an erase of a flash-image client is for, asked again after every pause that follows it.
//
// A device can leave the bus during any pause (the settling after an erase, a readiness poll, the wait before a
// read-back) and another of its model take its place: nothing may be written to it, and nothing erased, in the
// belief that it is the one backed up. Every erase of every family takes the device through here first (its UUID as
// it answers just before the erase, or none), and after every pause it is confirmed before the next write or erase:
// by its UUID, or, for a device that gives none, by its whole flash reading back erased (a device that holds data
// is another one). The erase commands refuse to run without a device taken, and a device is taken only for as long as
// the operation that took it runs (Operation): an erase called after it, perhaps with another device in place, finds
// none taken.
class JXFlashEraseGuard
{
public:
    struct Device
    {
        // The device's own UUID as it answers now; false (uuid empty) when it gives none.
        std::function<bool(QString& uuid)> readUuid;
        // The whole area an erase clears, as the device reads it now; false when it cannot be read.
        std::function<bool(QByteArray& flash)> readErasedArea;
    };

    explicit JXFlashEraseGuard(Device device) : m_device(std::move(device)) {}

    // Whether a UUID as a device answers it tells the device from another of its model. A blank UUID block (zero
    // bytes, spaces or erased bytes) answers the same text on every device that has one: such a device gives none.
    static bool tellsApart(const QString& uuid);

    // The span of one operation that may erase (a write-back, format, factory restore, clearing): a device is taken
    // only inside one, and let go when the outermost one ends, on every way out of it.
    class Operation
    {
    public:
        explicit Operation(JXFlashEraseGuard& guard) : m_guard(guard) { ++m_guard.m_operations; }
        ~Operation()
        {
            if (--m_guard.m_operations == 0)
                m_guard.release();
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        JXFlashEraseGuard& m_guard;
    };

    // Takes the device the next erase is for: the UUID it answered just before (empty or blank: it gave none).
    // Refused (logged, nothing taken) outside an Operation.
    void take(const QString& uuid);
    bool holdsDevice() const { return m_held; }
    // The UUID of the device taken; empty when it gave none or none is taken.
    QString uuid() const { return m_uuid; }

    // Before an erase: false (logged) when no device was taken or the action was asked to end (its thread's
    // interruption). Counts the erase as this client's last of the device.
    [[nodiscard]] bool mayErase();
    // Whether another client erased the device of this one's last erase since then (a format, restore, clearing or
    // write-back of another client, in this program). What this client's cut-off write-back may have left on the
    // device is then gone: an erased flash is the other operation's, not a pass of its own to finish. Logged when so.
    [[nodiscard]] bool erasedByAnotherSinceOwn() const;
    // After a pause, before the next write or erase: whether the device on the bus is the one taken (for one without
    // a UUID: its flash reads back erased). False (logged) otherwise, and when none was taken.
    [[nodiscard]] bool confirm(const char* before);

private:
    // Forgets the device taken: the next erase needs a new take.
    void release();
    // mayErase but for the stop: false (logged) when no device was taken; counts the erase.
    [[nodiscard]] bool countErase();

    // How many erases every client of the program has sent to the device of a UUID (none: every device without one).
    static quint64 erasesOf(const QString& uuid, bool count);

    Device m_device;
    QString m_uuid;
    // The device of this client's last erase and the erases of it counted with that one; -1: none yet.
    QString m_lastErased;
    qint64 m_lastEraseCount = -1;
    bool m_held = false;
    int m_operations = 0; // operations open: they run on one thread at a time, under the family's write-back lock
};

#endif
