#pragma once

#include <QtTest>

#include <QDataStream>
#include <QJsonDocument>
#include <QLabel>
#include <QMovie>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include "device/jxclient.h"
#include "device/jxdevicejobs.h"
#include "device/volume/jxfsdeviceservice.h"
#include "dorvapp.h"
#include "dorvcontroller.h"
#include "jxclock.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxsimulatedsystem.h"
#include "jxslowvolume.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "messageboxanswerer.h"
#include "reriduruclient.h"
#include "system/jxdetectdevice.h"
#include "testhttpserver.h"

// What both files of the test share: the test bed main() sets up, and the helpers of either concern.
namespace endtoend {

inline const char* const kQueryPath = "/versions/index";
// The updater's answer to a plug, a pull or a press comes from its own threads, as fast as a loaded machine lets
// them run: it is waited for as it comes, and this bound only ends a test that would otherwise hang.
inline const int kEventMs = 120000;
inline const char* const kPackagePath = "/packages/Total.zip";
inline const QString kModel = QStringLiteral("Zelto");
inline const QByteArray kDescription = "[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000001\n"
                                       "[OS]\nVersion=1.0.0.1\n[BootLoader]\nVersion=B1\n";

// Made in main before the application, because the start-up reads them.
inline QTemporaryDir* s_folder = nullptr;
inline JXSimulatedSystem* s_system = nullptr;
inline TestHttpServer* s_server = nullptr;

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The expiry of assistance data that stays fresh through a midnight during the run: the next day's. Data counts as
// fresh on its download day only, and a row that crossed midnight downloaded anew and failed.
inline quint32 freshExpiry()
{
    return ReriduruClient::expiryAfter(14, QDateTime::currentDateTime().addDays(1));
}

inline QByteArray expiryBytes(quint32 expiry)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << expiry;
    return bytes;
}

inline QString translated(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

const char* const kDeviceChanged = "The device connected is not the one shown. Please reconnect the device.";

inline bool renameFolder(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The helpers of a stick's take-up that the plug races and the press after a change share.

// A description file whose UUID is empty: the stick says nothing its numbers could not tell of another.
inline const QByteArray kWithoutUuid =
    "[MODEL]\nModel=Zelto\n[UUID]\nUUID=\n[OS]\nVersion=1.0.0.1\n[BootLoader]\nVersion=B1\n";

// The description marked already: no search, nor a mark's thread beside it, writes on the stick.
inline QByteArray marked(const QByteArray& description)
{
    return QString::fromLatin1(description)
        .replace(QRegularExpression(QStringLiteral("(\\nUUID=[^\\n]*\\n)")), QStringLiteral("\\1JX=1\n"))
        .toLatin1();
}

// The system image of the update TestEndToEnd::serveTakeUpUpdate offers: os.bin on a stick once it is updated.
inline QByteArray takeUpSystemImage()
{
    return JXTestPackage::seededBytes(70000, 18);
}

// A thread that serves a volume search, not the window's, the detection thread or a client's.
inline bool onSearchThread()
{
    QThread* thread = QThread::currentThread();
    return thread != QCoreApplication::instance()->thread() && !qobject_cast<JXDetectDevice*>(thread) &&
           !qobject_cast<JXClient*>(thread);
}

// What the device manager announces, on the window's thread, while this lives: each connected client's drive, and
// the departures.
class Announcements : public JXDeviceManagerListener
{
public:
    Announcements() : m_manager(JXDaemon::getInstance()->getDeviceManager()) { m_manager->addListener(this); }
    // Listened to until the end: nothing else takes it away.
    ~Announcements() { static_cast<void>(m_manager->removeListener(this)); }
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;

    QStringList drives;
    int departures = 0;

    void onDeviceConnected(JXClient* client) override
    {
        QString drive;
        drives << (client->getDrive(drive) ? drive : QStringLiteral("no drive"));
    }
    void onDeviceDisconnected(JXClient*) override { ++departures; }
    void onDeviceEjected(JXClient*) override {}
    void onDeviceActionDone(JXClient*, int) override {}

private:
    JXDeviceManager* const m_manager;
};

// The detection thread's looks, held from a file-call hook while the test wants: a look that reaches a watched call
// waits there until let go. Once let go, no look waits again.
class HeldLook
{
public:
    explicit HeldLook(bool held) : m_held(held ? 1 : 0) {}

    // In the hook, on any thread: whether this is the detection thread's call (which waited while held).
    bool waitOnDetectionThread()
    {
        if (!qobject_cast<JXDetectDevice*>(QThread::currentThread()))
            return false;
        if (m_held.loadAcquire())
            m_goesOn.acquire();
        return true;
    }
    void hold() { m_held.storeRelease(1); }
    bool isHeld() const { return m_held.loadAcquire() != 0; }
    // Every look waiting goes on, and any that comes while the hook is being taken away too.
    void letGo()
    {
        m_held.storeRelease(0);
        m_goesOn.release(1000);
    }

private:
    QSemaphore m_goesOn;
    QAtomicInt m_held;
};

} // namespace endtoend

// The whole updater against a local update server and a simulated device: the real start-up, daemon, device
// manager, detection thread, platform discovery, file-update driver, controller and screens. The user's part is
// played by pressing the screens' buttons.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void softwareUpdate_data();
    void softwareUpdate();
    void completionShowsDevicePluggedLater();
    void hostileModelNameStaysInside();
    void slowMarkLeavesTheWindowResponsive();
    void updateWhileAnotherDevicesMarkFlushes();
    void pullDuringAnImageFlush();
    void barFollowsASlowUpdate();
    void anotherDeviceBeforeTheFirstAction_data();
    void anotherDeviceBeforeTheFirstAction();
    void anotherDeviceBeforeTheSpaceTest();
    void stickPulledDuringItsTakeUpLeavesNothing_data();
    void stickPulledDuringItsTakeUpLeavesNothing();
    void deviceWithoutAUuid_data();
    void deviceWithoutAUuid();
    void stickRemountedWhileItIsSearched_data();
    void stickRemountedWhileItIsSearched();
    void stickRemountedOverAndOver_data();
    void stickRemountedOverAndOver();
    void stickPluggedAgainAtOnce_data();
    void stickPluggedAgainAtOnce();
    void pressAfterTheStickChanged_data();
    void pressAfterTheStickChanged();

private:
    // The volume's path (the next one when empty), assistance data fresh today there and on the computer (no
    // assistance action competes with an update), the stick of that description plugged, recognised and asked for
    // its update; the device's client.
    JXClient* plugReadyForUpdate(QString& volume, const QByteArray& description = endtoend::kDescription);
    // The folder the next stick plugged is mounted at.
    QString nextVolume() const;
    // Waits until the window shows a client with its update count, and that client is idle: the client then (not a
    // client a later search replaced), or null once kEventMs have passed.
    JXClient* shownReady();
    // The stick shown at volume pulled and plugged again at once: the same disk name and device number, the mount
    // number it freed (a kernel before 6.8), and a disk new to the kernel.
    bool plugAgainAtOnce(const QString& volume);
    // Mounts partition at volume under the mount number given (a new one when negative), the numbers given later
    // going on from the highest yet.
    static bool mountNumbered(const QString& partition, const QString& volume, int number);
    // Writes assistance data fresh today to the volume and the computer's cache.
    bool freshAssistanceData(const QString& volume);
    // Updates the connected client's device at volume to 2.0.0.0 from the window, and checks the images there.
    void updateShownDevice(JXClient* client, const QString& volume);
    // The stick shown is device A: updated from the window as updateShownDevice does, with no message on the way.
    void updateStickShownQuietly(JXClient* client, const QString& volume);
    // The stick at volume, taken up again after its mount changed, is shown ready and updated quietly.
    void updateStickTakenUpAgain(const QString& volume);
    // Presses "Update Software" and confirms in the dialog.
    void startUpdate();
    // A Vexmor stick of its own disk name, mounted on volume, whose description file gives the model and versions.
    bool plugStick(const QString& volume, const QByteArray& description = endtoend::kDescription);
    // The disk of the number-th stick plugged.
    static JXSimulatedSystem::Disk stickDisk(int number);
    void pressUpdateSoftware();
    // Device B, of A's model and running 3.0, in place of the volume shown, as the next stick at the same mount point
    // is before the unplug search answers: "mount" puts B's own folder there (another root), "root" gives A's root
    // B's files (the numbers of the root stay, as on a kernel that gives a FAT volume of the same disk name the device
    // number and root inode of the one before). A's files go to volume + "-A".
    static bool putDeviceB(const QString& volume, const QString& how);
    // The server offers version 2.0.0.0: a package with a newer boot loader and system image.
    bool serveUpdate(const QByteArray& bootImage, const QByteArray& osImage);
    // The update a stick's take-up tests install: its system image is endtoend::takeUpSystemImage().
    bool serveTakeUpUpdate();

    QScopedPointer<QTemporaryDir> m_userData;
    QScopedPointer<MessageBoxAnswerer> m_answerer;
    QString m_diskName;
    int m_diskNumber = 0;
    QByteArray m_package;
};
