#ifndef FLASHSEQUENCE_H
#define FLASHSEQUENCE_H

// What the write-back fuzz targets' sequences share: two devices of one model, one of them on the bus, and what the
// device does during a write-back.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

#include "fuzzsupport.h"
#include "jxsimulatedflashdevice.h"
#include "jxvirtualclock.h"

namespace JXFuzz {

const QByteArray kSequenceUuids[2] = {QByteArrayLiteral("FIRST-DEVICE--01"), QByteArrayLiteral("OTHER-DEVICE--02")};

// The medium laid into bus first (0) and the other one's (1): their flashes and UUIDs go with them when they swap.
struct TwoDevices
{
    JXSimulatedFlashDevice* bus = nullptr;
    JXSimulatedFlashDevice* other = nullptr;
    int onBus = 0;

    QByteArray flashOf(int medium) const { return medium == onBus ? bus->externalFlash() : other->externalFlash(); }
    // The device off the bus takes it; the one on it leaves.
    void swap()
    {
        bus->swapMediumWith(*other);
        onBus = 1 - onBus;
    }
};

// A client of a sequence and what it should list after its write-back.
template <typename Client, typename Expectation> struct SequenceClient
{
    std::unique_ptr<Client> client;
    Expectation expected;
    int medium = 0;   // the device it read
    QByteArray basis; // what that device held when it read it, or after its own write-back that succeeded
    int readAt = 0;   // the step at which it last read the device
    // The images of its write-backs that failed after changing the device, since it read it or last wrote it.
    QVector<QByteArray> cutOff;
    // It formatted or restored a device and holds nothing of it: it reads the device as it is at its next change.
    bool fresh = false;
};

template <typename Client> struct SequenceState
{
    Client clients[2];
    TwoDevices devices;
    // Per device, each flash whose records a write-back reported as written (the flash first laid there counts as
    // one), and that no client that read it has written over since: on the device or kept by the family's backups.
    QVector<QByteArray> owed[2];
    int step = 0;
    // Per device, the step at which a format or factory restore last changed what it holds: a client that read it
    // before then never writes it again, or the replaced data would come back.
    int replacedAt[2] = {0, 0};
};

// What the device does during one write-back, for the object's lifetime: mode modulo 4 is 0 nothing, 1 the
// command-th command fails, 2 it leaves at the command-th command (and comes back at the end), 3 the other device
// takes the bus in pause swapAt and stays.
class Trouble
{
public:
    Trouble(TwoDevices& devices, JXVirtualClock& clock, int mode, int command, int swapAt)
        : m_devices(devices), m_clock(clock)
    {
        if (mode % 4 == 1)
            devices.bus->setFailAtCommand(command);
        else if (mode % 4 == 2)
            devices.bus->setGoneAtCommand(command);
        else if (mode % 4 == 3)
            clock.setWaitObserver([this, swapAt](const JXVirtualClock::Wait&) {
                if (++m_waits == swapAt)
                    m_devices.swap();
            });
    }
    ~Trouble()
    {
        m_clock.setWaitObserver(nullptr);
        m_devices.bus->setFailAtCommand(0);
        m_devices.bus->setGoneAtCommand(0);
    }
    Trouble(const Trouble&) = delete;
    Trouble& operator=(const Trouble&) = delete;

private:
    TwoDevices& m_devices;
    JXVirtualClock& m_clock;
    int m_waits = 0;
};

// Calls step(what, client, a, b) for each step of a sequence: up to 16 triples after byte 0, what in bits 0-2 of
// the first byte and the client (0 or 1) in bit 3.
template <typename Step> void forEachStep(const uint8_t* data, size_t size, Step step)
{
    for (size_t at = 1, steps = 0; at + 3 <= size && steps < 16; at += 3, ++steps)
        step(data[at] & 7, (data[at] >> 3) & 1, data[at + 1], data[at + 2]);
}

// A write-back that succeeded and wrote the device medium: its client read the device after the last format or
// restore of it.
template <typename State, typename Client> void checkNotReplaced(const State& state, const Client& client, int medium)
{
    require(client.readAt > state.replacedAt[medium],
            "a write-back put back what a format or factory restore had replaced");
}

// What a format or factory restore of a sequence did: each device's flash before and after it, and its answer.
struct Replacement
{
    QByteArray before[2];
    QByteArray now[2];
    bool done = false;
};

// The client formats the device on the bus (restore false) or restores it from the factory package in folder, the
// device doing mode at command or swapAt (see Trouble). A device it changed counts as replaced, whatever it answered.
// One that succeeded (a format: its error flag clear) changed only the device that was on the bus, to left.
template <typename State, typename Client>
Replacement replaceOnBus(State& state, Client& client, JXVirtualClock& clock, bool restore, const QString& folder,
                         const QByteArray& left, int mode, int command, int swapAt)
{
    Replacement run;
    for (int medium = 0; medium < 2; ++medium)
        run.before[medium] = state.devices.flashOf(medium);
    const int onBusBefore = state.devices.onBus;
    state.devices.bus->clearCommands();
    {
        const Trouble trouble(state.devices, clock, mode, command, swapAt);
        if (restore) {
            run.done = client.client->_restoreFactory(folder);
        } else {
            client.client->formatDevice();
            int code = 0;
            run.done = !client.client->getError(&code);
        }
    }
    state.devices.bus->clearCommands();
    for (int medium = 0; medium < 2; ++medium) {
        run.now[medium] = state.devices.flashOf(medium);
        if (run.now[medium] != run.before[medium])
            state.replacedAt[medium] = ++state.step;
    }
    if (!run.done)
        return run;
    const int medium = state.devices.onBus;
    require(medium == onBusBefore, "a format or restore succeeded on a device other than the one there before");
    require(run.now[1 - medium] == run.before[1 - medium],
            "a format or restore that succeeded changed the device off the bus");
    require(run.now[medium] == left, "a format or restore that succeeded left other than what it writes");
    state.replacedAt[medium] = ++state.step;
    return run;
}

// Puts the first medium back on the bus and both flashes as they were laid.
inline void layAgain(TwoDevices& devices, const QByteArray& first, const QByteArray& second)
{
    if (devices.onBus != 0)
        devices.swap();
    devices.bus->patchExternalFlash(0, first.constData(), first.size());
    devices.other->patchExternalFlash(0, second.constData(), second.size());
    devices.bus->clearCommands();
    devices.other->clearCommands();
}

} // namespace JXFuzz

#endif
