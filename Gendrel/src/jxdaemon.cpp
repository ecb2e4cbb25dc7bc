#include "jxdaemon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>

#include "compress/jxziputil.h"
#include "device/gal/jxgaldevice.h"
#include "device/jxclient.h"
#include "device/jxdevicejobs.h"
#include "device/jxdevicemanager.h"
#include "device/jxdeviceservice.h"
#include "device/psfdevice/jxpsfdevice.h"
#include "device/zelto30/jxhemlar30.h"
#include "device/zelto30/jxzelto35.h"
#include "device/zelto50/jxzelto50.h"
#include "gal/libgal.h"
#include "jxcurrentfolder.h"
#include "jxdaemonproxy.h"
#include "jxenv.h"
#include "jxlog.h"
#include "jxutility.h"
#include "python/pqhelper.h"

namespace {

const char kMassStorageMatchText[] = "Vexmor:zelto:Zelto:TIRNA Device:TIRNA MS:TIRNA";

// The device families that the daemon registers when asked, in registry order.
QVector<stRegDevInfo> builtInRows()
{
    const QString massStorage = QLatin1String(kMassStorageMatchText);
    return {
        {QStringLiteral("1207"), QStringLiteral("Zelto21"),
         QStringLiteral("VEXMOR:zelto:Zelto:TIRNA Device:TIRNA MS:TIRNA"),
         &JXDeviceImpl<JXGalDevice, JXDeviceServiceClient>::create},
        {QStringLiteral("1206"), QStringLiteral("Zelto20plus"), massStorage,
         &JXDeviceImpl<JXGalDevice, JXDeviceServiceClient>::create},
        {QStringLiteral("1102"), QStringLiteral("Zelto20"), QStringLiteral("DOLVRANE"),
         &JXDeviceImpl<JXHemlar30, JXZelto30>::create},
        {QStringLiteral("1105"), QStringLiteral("Zelto40"), QStringLiteral("SAVOLK"),
         &JXDeviceImpl<JXPSFDevice, JXClient>::create},
        {QStringLiteral("1104"), QStringLiteral("Zelto50CR"), massStorage,
         &JXDeviceImpl<JXZelto50CR, JXZelto50>::create},
        {QStringLiteral("0901"), QStringLiteral("Zelto50"), massStorage, &JXDeviceImpl<JXZelto50CR, JXZelto50>::create},
        {QStringLiteral("1103"), QStringLiteral("Hemlar35"), QStringLiteral("ZOPHEL"),
         &JXDeviceImpl<JXHemlar30, JXZelto30>::create},
        {QStringLiteral("1004"), QStringLiteral("Hemlar30"), QStringLiteral("MIRDO"),
         &JXDeviceImpl<JXHemlar30, JXZelto30>::create},
        {QStringLiteral("1003"), QStringLiteral("Zelto35"), QStringLiteral("FENDIR"),
         &JXDeviceImpl<JXZelto35, JXZelto30>::create},
        {QStringLiteral("1101"), QStringLiteral("Zelto35"), QStringLiteral("FENDIR"),
         &JXDeviceImpl<JXZelto35, JXZelto30>::create},
    };
}

// Hands text to one of the closed library's setters as a terminated copy in a buffer of Size bytes; a text that
// does not fit (the limit counts the bytes passed, not the characters) is not passed at all.
template <int Size> void passToLibrary(int (*setter)(const char*), const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > Size - 1)
        return;
    char buffer[Size] = {};
    std::memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    setter(buffer);
}

} // namespace

JXDaemon::JXDaemon() : m_deviceManager(new JXDeviceManager) {}

JXDaemon::~JXDaemon()
{
    // The process-wide daemon is never destroyed (getInstance): an action let go at the program's end reaches it and
    // its manager on its way out, whenever its stuck call returns. Destroying it under such an action would have the
    // action read freed memory; the program stops here instead, where the fault is.
    if (JXClient::leftActionRuns())
        qFatal("the daemon is destroyed while an action let go at the program's end still runs");
}

namespace {

// The program's end begins here, as the application object goes and before the statics do: the clients' actions are
// asked to end first, while what they use is all there, and the device jobs then get what is left of the one bound.
// The manager itself stays, detection stopped; what still runs is let go, and stops where it next comes back from
// its device (JXProgramEnd).
void endClientsAtProgramEnd()
{
    JXDaemon::getInstance()->getDeviceManager()->end(JXDeviceJobs::programEndStartMs());
    JXDeviceJobs::endAtProgramEnd();
}

} // namespace

JXDaemon* JXDaemon::getInstance()
{
    // Never destroyed, and made once: an action let go at the program's end (JXClient::dispose) may still run after
    // the statics have ended, and on its way out it asks for the daemon and its manager (a closed-library update
    // takes its registry row away). Nothing after the end gets another daemon or a freed one.
    static JXDaemon* const daemon = [] {
        qAddPostRoutine(endClientsAtProgramEnd);
        if (JXEnv::getInstance()->getRole() == QLatin1String("user"))
            return static_cast<JXDaemon*>(new JXDaemonProxy);
        return new JXDaemon;
    }();
    return daemon;
}

JXDeviceManager* JXDaemon::getDeviceManager()
{
    return m_deviceManager.data();
}

void JXDaemon::start(bool registerBuiltInDevices)
{
    if (registerBuiltInDevices) {
        for (const stRegDevInfo& row : builtInRows())
            m_deviceManager->registerDevice(row, false);
    }
    // A device already present is announced during the manager's start, to this daemon among the listeners.
    m_deviceManager->addListener(this);
    if (!m_deviceManager->start())
        JX_CRITICAL << "the device detection did not start: no device will be found";
    if (JXClient* client = m_deviceManager->getConnectedDevice())
        client->modifyForceUpdateInfo(JXEnv::getInstance());
}

JXClient* JXDaemon::getClient()
{
    return m_deviceManager->getConnectedDevice();
}

void JXDaemon::onDeviceConnected(JXClient* client)
{
    if (!client)
        return;
    client->modifyForceUpdateInfo(JXEnv::getInstance());

    QString model;
    static_cast<void>(client->getName(model)); // an unknown model is recorded as empty
    JXZelto50::setLayersModelName(model);
    passToLibrary<10>(&SetModelName, model);

    QString imageVersion;
    // An unknown version is not passed on.
    static_cast<void>(client->getTotal(imageVersion));
    if (!imageVersion.isEmpty())
        passToLibrary<4>(&SetModelIMG, imageVersion);
    QString bootLoaderVersion;
    // An unknown version is not passed on.
    static_cast<void>(client->getBootloader(bootLoaderVersion));
    if (!bootLoaderVersion.isEmpty())
        passToLibrary<4>(&SetModelIAP, bootLoaderVersion);

    PythonCppBridge* bridge = PythonCppBridge::getInstance();
    if (client->getServiceType() == JXDeviceService::DEVICE_FS && !model.startsWith(QLatin1String("Zelto50"))) {
        QString drive;
        if (client->getDrive(drive) && bridge)
            bridge->updateDeviceReriduRU(drive);
    }
    if (bridge)
        bridge->checkUpdate(model);
}

void JXDaemon::onDeviceDisconnected(JXClient* client)
{
    JXEnv* env = JXEnv::getInstance();
    env->setForceJXUpdate(false);
    // A map device that restarts for the second step of a factory restore keeps the forced update.
    if (!client || client->getState() != JXClient::State_FactoryRestore)
        env->setForceDeviceUpdate(false);
}

void JXDaemon::onDeviceEjected(JXClient*) {}

void JXDaemon::onDeviceActionDone(JXClient*, int) {}

void JXDaemon::exportLog(QString zipPath)
{
    JXEnv* env = JXEnv::getInstance();
    // The current directory changes below; a relative path means the caller's.
    const QString zipFile = QFileInfo(zipPath).absoluteFilePath();
    if (QFile::exists(zipFile))
        QFile::remove(zipFile);

    {
        // The entries are read by relative name: no other thread may move the current folder meanwhile.
        JXCurrentFolderGuard folderGuard;
        const QString folder = env->getUserDataBaseFolder();
        // Everything packed is a copy in a folder of the export's own, removed with it: what the user-data folder
        // keeps (the second generation's flash dumps among it) is never taken away by an export.
        QDir().mkpath(folder);
        QTemporaryDir scratch(folder + QLatin1String("/.jxexport-XXXXXX"));
        if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) {
            JX_WARNING << "log export to" << zipFile << "failed: no folder for its copies in" << folder << ":"
                       << scratch.errorString();
        } else {
            QStringList files;
            const QStringList logs[] = {{QStringLiteral("jx.log"), QStringLiteral("jxlog.txt")},
                                        {QStringLiteral("jxuser.log"), QStringLiteral("jxuserlog.txt")}};
            for (const QStringList& log : logs) {
                const QString source = folder + QLatin1Char('/') + log.at(0);
                if (!QFile::exists(source))
                    continue;
                if (JXUtility::copyFile(source, scratch.filePath(log.at(1)), false, 1))
                    files.append(log.at(1));
                else
                    JX_WARNING << "the log" << source << "could not be copied into the export";
            }
            if (JXClient* client = getClient())
                client->exportData(scratch.path(), files);

            // Entries are read by name from the current directory, the export's folder.
            JXZipUtil zip;
            if (!zip.compress(zipFile, files))
                JX_WARNING << "log export to" << zipFile << "failed";
        }
    }
    // The guard gave the current folder back as the caller had it: the export borrowed it, and a relative path of
    // the caller's still means what it meant.
}
