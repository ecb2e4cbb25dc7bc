/*
 * Base defaults of the client that a device driver overrides. Most queries report no support with
 * false, empty output, zero or -1, and most underscore actions report success without doing any
 * work. Restore factory and map update report failure instead. A few members carry real logic:
 * matching a found device service to this client, handing a forced-update flag across threads,
 * checking a model name, reading the registry model, and refusing updates when no installed
 * version can be read.
 */
#include "device/jxclient.h"

#include <cstdio>

#include "device/jxdeviceservice.h"
#include "jxenv.h"
#include "jxlog.h"

// ---- Defaults: not supported unless a driver says otherwise ----------------------------------------------------

bool JXClient::initial()
{
    return true;
}

int JXClient::getServiceType()
{
    return -1;
}

int JXClient::getDeviceType()
{
    return 1;
}

bool JXClient::isAmong(const QVector<JXDeviceService*>& found)
{
    JXDeviceService* own = getDeviceService();
    // With no service of its own there is no drive or type to compare, so no found service can
    // match.
    if (!own)
        return false;
    QString uuid;
    static_cast<void>(getUUID(uuid)); // a failed read leaves the UUID empty: the drive still has to be the same
    // A match needs equal UUIDs and then either the same drive or a service of the same type that
    // this client reaches at a new mount.
    for (JXDeviceService* service : found) {
        QString serviceUuid;
        static_cast<void>(service->readDeviceUUID(serviceUuid)); // likewise
        fprintf(stdout, "uuid1=%s, uuid2=%s\n", uuid.toLocal8Bit().constData(), serviceUuid.toLocal8Bit().constData());
        // Where an action took the device up again at a new mount, that mount is where the client uses it.
        if (uuid == serviceUuid && (JXDeviceService::isSameDrive(*own, *service) ||
                                    (service->getType() == own->getType() && reachesRemountAt(*service))))
            return true;
    }
    return false;
}

bool JXClient::getShareDataPath(QString& path)
{
    return false;
}

bool JXClient::getUUID(QString& uuid)
{
    return false;
}

bool JXClient::getInternalStorage(qint64& total, qint64& free)
{
    return false;
}

// Falls back to the total version, so a driver that overrides only getTotal answers both queries.
bool JXClient::getOS(QString& version)
{
    return getTotal(version);
}

// Reports success but leaves version as the caller passed it.
bool JXClient::getBootloader(QString& version)
{
    return true;
}

bool JXClient::getTotal(QString& version)
{
    return false;
}

bool JXClient::getLaunchsec(QString& version)
{
    return false;
}

bool JXClient::getAP(QString& version)
{
    return false;
}

quint32 JXClient::getAlpExpiredDate()
{
    return 0;
}

bool JXClient::isExist()
{
    return true;
}

bool JXClient::isSupportMassStorage()
{
    return false;
}

void JXClient::getPOIs(QVector<JXClientData>& items) {}

void JXClient::getRoutes(QVector<JXClientData>& items) {}

void JXClient::getTracks(QVector<JXClientData>& items) {}

void JXClient::getWorkouts(QVector<JXClientData>& items) {}

bool JXClient::deletePOIs(QVector<int> ids)
{
    return false;
}

bool JXClient::deleteRoutes(QVector<int> ids)
{
    return false;
}

bool JXClient::deleteTracks(QVector<int> ids)
{
    return false;
}

bool JXClient::deleteWorkouts(QVector<int> ids)
{
    return false;
}

bool JXClient::deleteAll()
{
    return false;
}

bool JXClient::saveProfile(QMap<QString, QString> profile)
{
    return false;
}

void JXClient::removeUpdatePackage() {}

bool JXClient::updateLaunchsec(QString file)
{
    return false;
}

int JXClient::SimualteFinalize()
{
    return 1;
}

void JXClient::formatDevice() {}

bool JXClient::eject()
{
    return false;
}

// On the client's own thread the flag is set at once. From the action's thread it is stored as 1
// or 0, and thread_done applies it after the thread ends. thread_done raises a stored 1 only while
// this client is still the connected device, and resets the stored value to -1, meaning nothing
// was handed over.
void JXClient::handOverForceDeviceUpdate(bool force)
{
    if (QThread::currentThread() == thread())
        JXEnv::getInstance()->setForceDeviceUpdate(force);
    else
        m_forceDeviceUpdateHandOver = force ? 1 : 0;
}

bool JXClient::prepareUploadProfile(QString path)
{
    return false;
}

int JXClient::getRestoreFactorySteps()
{
    return 1;
}

void JXClient::exportLog(QString path) {}

bool JXClient::setShareData(QString path)
{
    return false;
}

bool JXClient::getSupportLanguage(QString path, QStringList& codes)
{
    return false;
}

bool JXClient::getLanguageOnDevice(QStringList& codes)
{
    return false;
}

bool JXClient::setDefLanguage(QStringList* codes, int index)
{
    return false;
}

bool JXClient::setLocaleTimeFromePC()
{
    return false;
}

int JXClient::getMainActiveType()
{
    return 0;
}

QString JXClient::GetComponentVersion(QString component)
{
    return QStringLiteral("not support");
}

void JXClient::cleanBatchAction()
{
    m_batchActions.clear();
}

bool JXClient::setBatchAction(ClientAction action)
{
    // Duplicates are kept, so _batch runs and appends a part once per call. cleanBatchAction
    // empties the list before a new batch is built.
    m_batchActions.append(action);
    return true;
}

void JXClient::saveExtFlashToFile(QString path) {}

JXClient::ImageMetaInfo JXClient::getImageMetaInfo(QString path)
{
    return ImageMetaInfo();
}

JXDeviceService* JXClient::getDeviceService()
{
    return nullptr;
}

bool JXClient::isSafeModelName(const QString& model)
{
    // Only the exact names "." and ".." are rejected here; "..x" passes this test.
    if (model.isEmpty() || model == QLatin1String(".") || model == QLatin1String(".."))
        return false;
    for (const QChar c : model) {
        // Any slash, backslash or control character fails the whole name; for example, "A/B"
        // returns false.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool JXClient::registryModelName(QString& model)
{
    JXDeviceService* service = getDeviceService();
    const stRegDevInfo* row = service ? service->getRegistryInfo() : nullptr;
    // With no service or no registry row, model is left untouched and the result is false.
    if (!row)
        return false;
    model = row->modelName;
    return true;
}

bool JXClient::requireInstalledVersion()
{
    QString version;
    // A version made only of spaces counts as unread, the same as a failed read.
    if (getTotal(version) && !version.trimmed().isEmpty())
        return true;
    QString model;
    static_cast<void>(getName(model)); // only names the device in the message
    JX_CRITICAL << "the software version of the" << model
                << "device cannot be read: no update is written to it; it is to be connected again";
    // Only the error code is set here; the action's result decides whether m_error is raised.
    m_errorCode = VersionUnreadError;
    return false;
}

bool JXClient::_updateAlp(QString file, unsigned int expiry)
{
    return true;
}

bool JXClient::_updateTotal(QString file, QString lang)
{
    return true;
}

bool JXClient::_updateBootLoader(QString file)
{
    return true;
}

bool JXClient::_updateAP(QString file)
{
    return true;
}

bool JXClient::_importMap(JXClientTask* task)
{
    return true;
}

bool JXClient::_deleteMap(JXClientTask* task)
{
    return true;
}

bool JXClient::_finalize()
{
    return true;
}

bool JXClient::_readData()
{
    return true;
}

bool JXClient::_getShareData()
{
    // Writes the upload data to the path the share-data request carries. isDontCheckUploaded
    // decides the second argument.
    return prepareUploadData(m_shareData.path, isDontCheckUploaded());
}

bool JXClient::_updateComponent(JXClientCompUpdateInfo info)
{
    return true;
}

bool JXClient::_restoreFactory(QString text)
{
    // Unlike the update defaults, this one fails, so run() marks the action as an error unless a
    // driver overrides it.
    return false;
}

bool JXClient::_updateMapData(QString text)
{
    return false;
}
