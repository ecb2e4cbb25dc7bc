// The desktop's unmount and eject through UDisks2, against a stand-in service
// on a private bus that this test starts as the system bus.
#include <QtTest>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <sys/mount.h>

#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxsystembed.h"
#include "system/jxoperatingsystem.h"
#include "system/jxplatform.h"

namespace {

// The drive object that every block device's Drive property names here; the drive calls that the
// data rows expect are built from this same path.
const char* const kDrivePath = "/org/freedesktop/UDisks2/drives/Vexmor_Zelto_0001";

// Answers like UDisks2: a forced unmount really unmounts the folder it was
// given; the drive's properties and methods are recorded.
class UDisksStandIn : public QDBusVirtualObject
{
public:
    // The folder that a granted unmount detaches, whatever block object the request names.
    QString mountPoint;
    // When set, every Filesystem.Unmount gets a DeviceBusy error and nothing is detached.
    bool refuseUnmount = false;
    // The answer to the drive's Ejectable property, which decides which drive call the data rows
    // expect.
    bool ejectable = false;
    // One line per message in order of arrival: interface suffix and member, object path, then the
    // property or each option as key=value.
    QStringList calls;

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Only the last segment of the interface is kept. For example,
        // org.freedesktop.DBus.Properties with Get gives "Properties.Get", and
        // org.freedesktop.UDisks2.Filesystem with Unmount gives "Filesystem.Unmount".
        const QString member = message.interface().section(QLatin1Char('.'), -1) + QLatin1Char('.') + message.member();
        QString call = member + QLatin1Char(' ') + message.path();
        QDBusMessage reply = message.createReply();
        if (member == QLatin1String("Properties.Get")) {
            // Properties.Get carries the interface name and then the property name, so argument 1
            // is the property.
            const QString property = message.arguments().value(1).toString();
            call += QLatin1Char(' ') + property;
            QVariant value;
            if (property == QLatin1String("Drive"))
                value = QVariant::fromValue(QDBusObjectPath(QLatin1String(kDrivePath)));
            else if (property == QLatin1String("Ejectable"))
                value = ejectable;
            else if (property == QLatin1String("CanPowerOff"))
                value = true;
            // Get answers with a variant, so the value is wrapped in QDBusVariant and replaces the
            // empty reply made above.
            reply = message.createReply(QVariant::fromValue(QDBusVariant(value)));
        } else {
            // The other methods take their options dictionary as argument 0. For example, {force:
            // true} is recorded as " force=true", which is the suffix that the unmount test
            // expects.
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
            for (auto it = options.cbegin(); it != options.cend(); ++it)
                call += QStringLiteral(" %1=%2").arg(it.key(), it.value().toString());
            // MNT_DETACH makes the detach lazy, so it goes through even while the folder is still
            // in use.
            if (member == QLatin1String("Filesystem.Unmount")) {
                if (refuseUnmount)
                    reply = message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"),
                                                     QStringLiteral("target is busy"));
                else
                    ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
            }
        }
        // Recorded before the reply is sent, so a caller that has its answer already finds the
        // call in the list.
        calls << call;
        connection.send(reply);
        return true;
    }
};

} // namespace

// Drives the platform's unmount and eject against a real loop-mounted ext2 image, with the object
// above answering on a private dbus-daemon that is exported as the system bus.
class TestJXLinuxUDisks : public QObject
{
    Q_OBJECT

private:
    // The private bus daemon, started once for the whole case and ended in cleanupTestCase.
    QProcess m_bus;
    // Registered for the whole case; each test function resets its fields and its call list.
    UDisksStandIn m_udisks;

private slots:
    void initTestCase()
    {
        if (!JXRealMount::isPossible())
            QSKIP("the test volume is a loop mount, which needs root");
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("no dbus-daemon here");
        // --print-address=1 writes the bus address to standard output, where it is read below.
        // --nofork keeps the daemon as this child, so terminate() reaches it.
        m_bus.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY(m_bus.waitForStarted());
        QVERIFY(m_bus.waitForReadyRead(10000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before anything in this process reaches the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);

        // A second connection under its own name owns org.freedesktop.UDisks2, so the code under
        // test reaches the service as a separate client on the same bus.
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("udisks"));
        QVERIFY(service.isConnected());
        // SubPath lets one object answer for every path below /org/freedesktop/UDisks2, block
        // devices and drives alike.
        QVERIFY(service.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &m_udisks,
                                              QDBusConnection::SubPath));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.UDisks2")));
        // The mounts are real, so the layer reads the live machine from /.
        JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("udisks"));
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }

    void unmountThenEject_data()
    {
        QTest::addColumn<bool>("refuseUnmount");
        QTest::addColumn<bool>("ejectable");
        QTest::addColumn<QStringList>("driveCalls");
        // Each row gives whether the unmount is refused, the Ejectable answer, and the drive calls
        // expected after the block's Drive property is read.
        const QString drive = QLatin1String(kDrivePath);
        // A stick has no ejectable medium: it is powered off.
        QTest::newRow("stick") << false << false
                               << QStringList{"Properties.Get " + drive + " Ejectable",
                                              "Properties.Get " + drive + " CanPowerOff", "Drive.PowerOff " + drive};
        QTest::newRow("ejectable medium")
            << false << true
            << QStringList{"Properties.Get " + drive + " Ejectable", "Properties.Get " + drive + " CanPowerOff",
                           "Drive.Eject " + drive};
        // A refused unmount expects no drive calls: nothing follows the failed Filesystem.Unmount.
        QTest::newRow("unmount refused") << true << false << QStringList();
    }

    void unmountThenEject()
    {
        QFETCH(bool, refuseUnmount);
        QFETCH(bool, ejectable);
        QFETCH(QStringList, driveCalls);
        QTemporaryDir temp;
        const QString volume = temp.path() + QLatin1String("/volume");
        QVERIFY(QDir().mkpath(volume));
        JXRealMount mount;
        // A 1 MiB image (1024 * 1024 bytes) is mounted at volume; a machine without the tools or
        // loop devices skips rather than fails.
        if (!mount.mountExt2Image(temp.path() + QLatin1String("/disk.img"), 1024 * 1024, 5, volume))
            QSKIP("no mke2fs or no loop devices here");
        // The block device under the folder is looked up by the major and minor numbers of its
        // live mount entry. Its name gives the block object path; for example, loop3 gives
        // /org/freedesktop/UDisks2/block_devices/loop3.
        QVector<JXMountEntry> mounts;
        QVERIFY(JXOperatingSystem::instance()->mountedVolumes(mounts));
        JXBlockDevice device;
        for (const JXMountEntry& entry : mounts)
            if (entry.mountPoint == volume)
                QVERIFY(JXOperatingSystem::instance()->blockDevice(entry.major, entry.minor, device));
        QVERIFY(!device.name.isEmpty());
        const QString block = QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + device.name;

        // Reset for each row, since the object outlives all of them.
        m_udisks.mountPoint = volume;
        m_udisks.refuseUnmount = refuseUnmount;
        m_udisks.ejectable = ejectable;
        m_udisks.calls.clear();
        JXEjectCountingDetector detector;
        // The eject must accept the judged mount; its end reaches the detector asynchronously,
        // hence the QTRY below.
        QVERIFY(JXPlatform().ejectDevice(judgedMount(volume), &detector));
        // The end is heard exactly once, even when the unmount is refused.
        QTRY_COMPARE(detector.ejected, 1);
        // The unmount is asked of the block object with force=true. Only a granted one goes on to
        // read the Drive property and then the row's drive calls.
        QStringList expected{"Filesystem.Unmount " + block + " force=true"};
        if (!refuseUnmount)
            expected << "Properties.Get " + block + " Drive" << driveCalls;
        QTRY_COMPARE(m_udisks.calls, expected);
        // Compared again once the pool has drained, so an extra call arriving after the expected
        // ones would still show.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(m_udisks.calls, expected);
        // The volume is still listed exactly when the unmount was refused.
        QCOMPARE(isMountListed(volume), refuseUnmount);
        if (!refuseUnmount)
            mount.forget();
    }

    void anotherVolumeAtTheFolderIsNotUnmounted_data()
    {
        // The judged volume unmounted and another bound there with its number, else another mounted over it; right
        // before the unmount handed to a worker, else before the eject is asked.
        QTest::addColumn<bool>("freed");
        QTest::addColumn<bool>("atUnmount");
        QTest::newRow("a tmpfs over it, before the eject") << false << false;
        QTest::newRow("a tmpfs over it, before the unmount") << false << true;
        QTest::newRow("a tmpfs bound there with the freed number, before the eject") << true << false;
        QTest::newRow("a tmpfs bound there with the freed number, before the unmount") << true << true;
    }

    // The service unmounts by the device's name, the kernel by the folder: another volume put at the folder since the
    // eject judged the mount there, before the eject is asked or right before its unmount, is not asked to go; that
    // eject fails and the volume stays.
    void anotherVolumeAtTheFolderIsNotUnmounted()
    {
        QFETCH(bool, freed);
        QFETCH(bool, atUnmount);
        QTemporaryDir temp;
        const QString volume = temp.path() + QLatin1String("/volume");
        const QString otherFolder = temp.path() + QLatin1String("/other");
        QVERIFY(QDir().mkpath(volume) && QDir().mkpath(otherFolder));
        // The folder's name as bytes, for the raw mount and umount2 calls below.
        const QByteArray place = QFile::encodeName(volume);
        JXRealMount other;
        JXRealMount mount;
        // On every way out, skips included, whatever is stacked at the folder (the volume, a
        // tmpfs, a bind) is lazily detached one layer at a time until umount2 fails.
        const auto detach = qScopeGuard([&] {
            while (::umount2(place.constData(), MNT_DETACH) == 0) {
            }
            mount.forget();
        });
        // Mounted first, so that the volume's number is the lowest free when it is freed.
        QVERIFY(other.mountTmpfs(otherFolder, QStringLiteral("64k")));
        if (!mount.mountExt2Image(temp.path() + QLatin1String("/disk.img"), 1024 * 1024, 5, volume))
            QSKIP("no mke2fs or no loop devices here");
        // Judged before anything changes: this is the entry the eject is handed later.
        const JXMountEntry judged = judgedMount(volume);
        // Checked so that the test never runs on an empty entry, which the eject refuses on its
        // own.
        QVERIFY(judged.major != 0);
        JXMountEntry put;
        // Takes the folder over and reads what now stands there into put; it gives true only when
        // both the mount and the reading succeed.
        const auto putThere = [&]() {
            const QByteArray from = QFile::encodeName(otherFolder);
            // When freed is set, the volume is unmounted and the other folder is bind-mounted in
            // its place, which may reuse its mount number. Otherwise a 64k tmpfs is stacked over
            // it.
            const bool mounted =
                freed ? ::umount2(place.constData(), 0) == 0 &&
                            ::mount(from.constData(), place.constData(), nullptr, MS_BIND, nullptr) == 0
                      : ::mount("tmpfs", place.constData(), "tmpfs", 0, "size=64k") == 0;
            return mounted && JXOperatingSystem::mountAt(volume, put);
        };
        m_udisks.mountPoint = volume;
        m_udisks.refuseUnmount = false;
        m_udisks.calls.clear();
        // File calls under the temporary folder are watched, so that the takeover can happen at
        // the moment a worker reads the mount table.
        JXFileCallWatch::start(temp.path());
        QAtomicInt putAtUnmount;
        // Removes the hook and stops the watch on every way out.
        const auto unwatch = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        // In the atUnmount rows, putThere runs when a worker reads /proc/self/mountinfo, after the
        // eject was accepted and right before its unmount. In the other rows the folder is taken
        // over before the eject is asked.
        if (atUnmount)
            JXFileCallWatch::changeAtWorkersReading(QStringLiteral("/proc/self/mountinfo"), putThere, putAtUnmount);
        else
            QVERIFY(putThere());

        int outcome = 0; // 1 unmounted, 2 the unmount failed
        // The callback gets whether the unmount happened; it is awaited only when the eject was
        // accepted.
        const bool accepted = JXOperatingSystem::instance()->unmountAndEject(
            judged, [&outcome](bool unmounted) { outcome = unmounted ? 1 : 2; });
        if (accepted)
            QTRY_VERIFY(outcome != 0);
        // The worker's calls of the service are answered on this thread: its end is waited for with events handled.
        QTRY_VERIFY(QThreadPool::globalInstance()->waitForDone(0));
        // Cleared before the checks, so nothing further changes the folder.
        JXFileCallWatch::setHook({});
        // The takeover ran exactly once in the atUnmount rows and never in the others.
        QCOMPARE(putAtUnmount.loadAcquire(), atUnmount ? 1 : 0);
        // No message reached the service: neither the judged volume nor the one put there was
        // asked to go.
        QCOMPARE(m_udisks.calls, QStringList());
        JXMountEntry standing;
        // What stands at the folder must be the very mount that was put there, by mount number and
        // device numbers.
        QVERIFY(JXOperatingSystem::mountAt(volume, standing));
        QVERIFY(standing.mountId == put.mountId && standing.major == put.major && standing.minor == put.minor);
        // Refused when asked, or its unmount failed.
        QCOMPARE(accepted, atUnmount);
        // An accepted eject must report that its unmount failed (2).
        if (accepted)
            QCOMPARE(outcome, 2);
        // A freed row proves its case only when the bind took the judged number. The checks above
        // have still run; the skip marks that the reuse did not happen.
        if (freed && put.mountId != judged.mountId)
            QSKIP("the kernel gave the volume put there another mount number");
    }
};

// Runs without a GUI, on the core event loop that the QTRY checks and the bus connections rely on.
QTEST_GUILESS_MAIN(TestJXLinuxUDisks)
#include "tst_jxlinuxudisks.moc"
