// A program that ends while the mark of a description file cannot finish: its flush is held for ever. It prints
// each timed wait of the end of the program, and ends; a test runs it and looks at what it left.

#include <QByteArray>
#include <QString>
#include <QThread>

#include <cstdio>

#include "device/volume/jxfsdeviceservice.h"
#include "jxslowvolume.h"
#include "jxvirtualclock.h"

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    // Both stay for the end of the program, which the held flush outlives.
    auto* clock = new JXVirtualClock;
    clock->setWaitObserver([](const JXVirtualClock::Wait& wait) {
        if (wait.kind == JXVirtualClock::Wait::TimedWait)
            std::printf("wait %lld\n", static_cast<long long>(wait.milliseconds));
        std::fflush(stdout);
    });
    JXClock::install(clock);
    auto* slowVolume = new JXSlowVolume;
    const QString mark = QStringLiteral(".device.txt.jxmark");
    slowVolume->hold(mark);

    QString uuid;
    if (!JXFSDeviceService::readDeviceUUID(QString::fromLocal8Bit(argv[1]), uuid))
        return 3;
    while (!slowVolume->isHeld(mark))
        QThread::msleep(1); // until the marking thread is in its flush
    std::printf("held\n");
    std::fflush(stdout);
    return 0;
}
