#include "device/jxclient.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QSet>

#include "device/jxdevicejobs.h"
#include "device/jxdevicemanager.h"
#include "jxclock.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxlog.h"
#include "profile/jxprofiledata.h"
#include "python/pqhelper.h"

namespace {

// How long a stop waits on its thread at a time, between looks at the clock and at the bit fonts to paint.
const qint64 kStopSliceMs = 20;

// The clients whose action did not end when they were let go (JXClient::dispose): each is deleted once its thread
// ends, or left to the end of the program. Never destroyed, since a thread left running uses its client to the end.
struct LeftClients
{
    QMutex mutex;
    QSet<JXClient*> clients;
};

LeftClients& leftClients()
{
    static LeftClients* const left = new LeftClients;
    return *left;
}

} // namespace

JXClient::JXClient(QObject* parent) : QThread(parent)
{
    qRegisterMetaType<JXClientShareData>();
    qRegisterMetaType<JXClientShareDataList>();
    // finished() is emitted on the worker thread; the slot is queued to the main thread that owns the client. It
    // also follows a thread ended by the fault guard.
    connect(this, &QThread::finished, this, &JXClient::thread_done);
    // Emitted on the worker once the action's body is over (isRunning() is false by then), also after the fault
    // guard ended the thread: a stop waiting by the clock looks again.
    connect(
        this, &QThread::finished, this,
        [this] {
            QMutexLocker lock(&m_endMutex);
            m_ended.wakeAll();
        },
        Qt::DirectConnection);
}

JXClient::~JXClient()
{
    stopThread();
    {
        QMutexLocker lock(&leftClients().mutex);
        leftClients().clients.remove(this);
    }
    JXDeviceVolume::releaseDrives(this, JXDeviceVolume::ClientKey());
}

void JXClient::dispose(JXClient* client)
{
    dispose(client, nullptr);
}

void JXClient::dispose(JXClient* first, JXClient* second, qint64 boundFromMs)
{
    if (second == first)
        second = nullptr;
    JXClient* const clients[] = {first, second};
    for (JXClient* client : clients) {
        if (client)
            client->askToEnd();
    }
    const qint64 askedAt = boundFromMs < 0 ? JXClock::nowMs() : boundFromMs;
    // Each gets what is left of the one bound; the first's wait is the second's too.
    const bool firstEnded = !first || first->awaitEnd(askedAt);
    const bool secondEnded = !second || second->awaitEnd(askedAt);
    if (first)
        deleteOrLeave(first, firstEnded);
    if (second)
        deleteOrLeave(second, secondEnded);
}

void JXClient::deleteOrLeave(JXClient* client, bool ended)
{
    if (ended) {
        delete client;
        return;
    }
    // An action stuck where no stop reaches it (a flush in the kernel) keeps its client, and what the client owns,
    // until its thread ends, or to the end of the program. It announces nothing: no completion signal and no
    // action-done event go out, and as a stopped action it changes nothing on its device (JXDeviceVolume).
    JX_WARNING << "the action" << client->m_action.load() << "did not end in" << JXDeviceJobs::kExitWaitMs
               << "ms; its client is left to it";
    client->disconnect();
    {
        QMutexLocker lock(&leftClients().mutex);
        leftClients().clients.insert(client);
    }
    connect(client, &QThread::finished, client, &QObject::deleteLater);
    // It may have ended between the stop and the connection.
    if (client->isFinished())
        client->deleteLater();
}

bool JXClient::leftActionRuns()
{
    QMutexLocker lock(&leftClients().mutex);
    for (const JXClient* client : qAsConst(leftClients().clients)) {
        if (!client->isFinished())
            return true;
    }
    return false;
}

bool JXClient::endAction()
{
    askToEnd();
    return awaitEnd(JXClock::nowMs());
}

void JXClient::askToEnd()
{
    // Not isRunning() alone: it turns false as soon as the thread enters QThread's own ending, which still emits
    // finished() from this object. wait() returns at once for a thread that never started or has ended.
    if (wait(0))
        return;
    requestInterruption();
    // An action waiting for a device's job (a description file's mark) looks again.
    JXDeviceJobs::wakeWaiters();
}

bool JXClient::awaitEnd(qint64 askedAtMs)
{
    if (wait(0))
        return true;
    // The action may wait on a bit font that only this thread paints: it paints between the slices.
    const bool paintsBitFonts = QThread::currentThread() == m_bitFontCreator.thread();
    for (;;) {
        if (paintsBitFonts)
            QCoreApplication::sendPostedEvents(&m_bitFontCreator, QEvent::MetaCall);
        // A slice on the thread itself: an action that ends on its own gets the time to, whatever clock is in use.
        if (JXClock::instance()->waitForThread(*this, kStopSliceMs))
            return true;
        const qint64 left = JXDeviceJobs::kExitWaitMs - (JXClock::nowMs() - askedAtMs);
        if (left <= 0)
            return false;
        QMutexLocker lock(&m_endMutex);
        // Past the action's body, finished() has been emitted or is coming: the next slice returns at once.
        if (isRunning())
            JXClock::waitMs(m_ended, m_endMutex, qMin(left, kStopSliceMs));
    }
}

void JXClient::stopThread()
{
    if (endAction())
        return;
    // Only a client deleted past dispose comes here: a running thread must not outlive its object, and one killed
    // would leave its locks held and its files half written.
    JX_CRITICAL << "a client is deleted while its action" << m_action.load() << "runs; waiting for it";
    wait();
}

// ---- Action protocol -------------------------------------------------------------------------------------------

bool JXClient::claimAction(ClientAction action)
{
    int expected = Action_None;
    return m_action.compare_exchange_strong(expected, int(action));
}

bool JXClient::claimDataAction(ClientAction action, const char* busyMessage)
{
    if (claimAction(action))
        return true;
    JX_WARNING << busyMessage << m_action.load();
    return false;
}

bool JXClient::startDataAction(ClientAction action, const char* busyMessage, const QString& argument)
{
    if (!claimDataAction(action, busyMessage))
        return false;
    m_arguments.clear();
    m_arguments.append(argument);
    return startAction();
}

bool JXClient::startAction()
{
    start(QThread::InheritPriority);
    return true;
}

bool JXClient::updateTotal(QString file, QString lang)
{
    JX_DEBUG << "update total: file=" << file << ", changedLang=" << lang;
    if (!claimAction(Action_UpdateTotal))
        return false;
    m_file = file;
    m_lang = lang;
    return startAction();
}

bool JXClient::updateAlp(QString file, unsigned int expiry)
{
    JX_DEBUG << "updateAlp: file=" << file;
    if (!claimAction(Action_UpdateAlp))
        return false;
    m_file = file;
    m_number = expiry;
    return startAction();
}

bool JXClient::updateAP(QString file)
{
    if (!claimAction(Action_UpdateAP))
        return false;
    m_file = file;
    return startAction();
}

bool JXClient::updateBootLoader(QString file)
{
    if (!claimAction(Action_UpdateBootLoader))
        return false;
    m_file = file;
    return startAction();
}

bool JXClient::importMap(JXClientTask* task)
{
    if (!claimAction(Action_ImportMap))
        return false;
    m_task = task;
    return startAction();
}

bool JXClient::deleteMap(JXClientTask* task)
{
    if (!claimAction(Action_DeleteMap))
        return false;
    m_task = task;
    return startAction();
}

bool JXClient::finalize()
{
    if (!claimAction(Action_Finalize))
        return false;
    return startAction();
}

bool JXClient::readData()
{
    if (!claimAction(Action_ReadData))
        return false;
    return startAction();
}

bool JXClient::getShareDataList(JXClientShareDataList list)
{
    if (!claimAction(Action_GetShareDataList))
        return false;
    m_shareDataList = list;
    return startAction();
}

bool JXClient::getShareData(JXClientShareData data)
{
    if (!claimAction(Action_GetShareData))
        return false;
    m_shareData = data;
    return startAction();
}

bool JXClient::batch(JXClientShareData data)
{
    if (!claimAction(Action_Batch))
        return false;
    m_shareData = data;
    return startAction();
}

bool JXClient::updateComponent(QString a, QString b, QString c, QString d)
{
    if (!claimAction(Action_UpdateComponent))
        return false;
    m_compUpdateInfo.model = b;
    m_compUpdateInfo.version = d;
    m_compUpdateInfo.component = c;
    m_compUpdateInfo.packageFile = a;
    return startAction();
}

bool JXClient::exportTrack(QString path)
{
    return startDataAction(Action_ExportTrack, "Busy when Action_ExportTrack", path);
}

bool JXClient::makeUploadZip()
{
    if (!claimDataAction(Action_MakeUploadZip, "Busy when Action_MakeUploadZip"))
        return false;
    return startAction();
}

bool JXClient::importDownloadZip(QString path)
{
    return startDataAction(Action_ImportDownloadZip, "Busy when Action_ImportDownloadZip", path);
}

bool JXClient::readDeviceProfile(QString path)
{
    return startDataAction(Action_ReadProfile, "Busy when Action_ReadProfile", path);
}

bool JXClient::writeDeviceProfile(QString path)
{
    return startDataAction(Action_WriteProfile, "Busy when Action_WriteProfile", path);
}

bool JXClient::restoreFactory(QString text)
{
    // Cleared whether or not the action is accepted.
    JXEnv::getInstance()->setForceDeviceUpdate(false);
    if (!claimAction(Action_RestoreFactory))
        return false;
    m_restoreFactoryText = text;
    return startAction();
}

bool JXClient::mapUpdate(QString text)
{
    if (!claimAction(Action_MapUpdate))
        return false;
    m_mapUpdateText = text;
    return startAction();
}

// Runs on the client's thread.
void JXClient::run()
{
    const int action = m_action.load();
    // The list of an earlier action goes before this one reads or writes anything, here on the action's thread: one
    // refused, failed or cut off by a fault hands on no list (its own is written beside and renamed into place), and
    // the window's thread touches no file for it.
    if (action == Action_GetShareDataList)
        QFile::remove(m_shareDataList.path);
    const State state = getState();
    // A driver waiting for its device to come back runs the action in the state it set.
    if (state != State_WaitForUpdate && state != State_WaitForRestore) {
        if (!setStateWithMatch(State_Idle, State_InService)) {
            JX_CRITICAL << "JXClient::run() : device is busy in action=" << action;
            m_error = true;
            failOutcome(action);
            return;
        }
    }
    QThread::setTerminationEnabled(true);
    startCountProgress();
    m_deviceRefused = false;
    JXDeviceVolume::beginAction(JXDeviceVolume::ClientKey());

    // A fault ends this thread inside the guard: the state then stays in service, and handleException has marked the
    // action failed.
    JXExceptionHandler handler;
    const bool result = handler.run(this);

    if (!setStateWithMatch(State_InService, State_Idle))
        JX_CRITICAL << "reset in service failed, action=" << action;
    // Whatever the driver made of it (a space test that found no volume, a copy that failed), a device that is not
    // this client's was met: the user is to connect the device again, and nothing is reported done.
    if (m_deviceRefused.exchange(false)) {
        m_errorCode = DeviceChangedError;
        m_error = true;
        return;
    }
    m_error = !result;
}

void JXClient::endActionForRefusedDevice()
{
    m_deviceRefused = true;
    // Nothing of the action goes on elsewhere: the volumes beside the drive were found as that device's.
    JXDeviceVolume::refuseChangesOfAction(JXDeviceVolume::ClientKey());
}

// Runs on the client's thread, under the fault guard.
bool JXClient::execute()
{
    switch (m_action.load()) {
    case Action_UpdateTotal: return _updateTotal(m_file, m_lang);
    case Action_UpdateAP: return _updateAP(m_file);
    case Action_UpdateBootLoader: return _updateBootLoader(m_file);
    case Action_ImportMap: {
        const bool result = _importMap(m_task);
        m_task = nullptr;
        return result;
    }
    case Action_DeleteMap: {
        const bool result = _deleteMap(m_task);
        m_task = nullptr;
        return result;
    }
    case Action_Finalize: {
        const bool result = _finalize();
        m_results.clear();
        return result;
    }
    case Action_ReadData: return _readData();
    case Action_GetShareDataList: return _getShareDataList();
    case Action_GetShareData: return _getShareData();
    case Action_UpdateComponent: return _updateComponent(m_compUpdateInfo);
    case Action_Batch: return _batch();
    // The data actions report through the result list; their error flag is always set.
    case Action_ExportTrack: {
        const QStringList texts = saveDeviceRawData(m_arguments.value(0).toString());
        m_results.clear();
        for (const QString& text : texts)
            m_results.append(text);
        return false;
    }
    case Action_MakeUploadZip: {
        QString path;
        if (!prepareUploadData(path, true))
            path = QLatin1String("");
        m_results.clear();
        m_results.append(path);
        return false;
    }
    case Action_ImportDownloadZip: {
        // Whether every file of the package was stored, as the profile actions report theirs.
        const bool stored = setShareData(m_arguments.value(0).toString());
        m_results.clear();
        m_results.append(stored);
        return false;
    }
    case Action_ReadProfile: {
        const bool result = prepareUploadProfile(m_arguments.value(0).toString());
        m_results.clear();
        m_results.append(result);
        return false;
    }
    case Action_WriteProfile: {
        QByteArray path = JXProfileReaderXML::pathBytes(m_arguments.value(0).toString());
        JXProfileData profile(path, ProfileFormat::XML);
        // The driver rewrites the device's whole profile from the map, so a missing or broken file sends nothing.
        const bool result = profile.readAll() && saveProfile(profile.getData());
        m_results.clear();
        m_results.append(result);
        return false;
    }
    case Action_RestoreFactory: return _restoreFactory(m_restoreFactoryText);
    case Action_MapUpdate: return _updateMapData(m_mapUpdateText);
    case Action_UpdateAlp: return _updateAlp(m_file, m_number);
    default: return false;
    }
}

// Runs on the main thread once the client's thread has ended, however it ended.
void JXClient::thread_done()
{
    stopCountProgress();
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    // A forced update belongs to the connected device: one asked for by a device that has left meanwhile, whose
    // departure cleared the flag, is not raised again.
    const int forceDeviceUpdate = m_forceDeviceUpdateHandOver.exchange(-1);
    if (forceDeviceUpdate == 0 || (forceDeviceUpdate == 1 && manager->getConnectedDevice() == this))
        JXEnv::getInstance()->setForceDeviceUpdate(forceDeviceUpdate == 1);
    // Before a new action may begin and write what this one reports through.
    const int faultSignal = m_faultSignal.exchange(0);
    if (faultSignal)
        reportFault(m_action.load(), faultSignal);
    // From here on a new action is accepted, also from the slots and listeners called below.
    const int action = m_action.exchange(Action_None);

    const State state = getState();
    if (state == State_WaitForUpdate || state == State_WaitForRestore)
        return;

    switch (action) {
    case Action_UpdateTotal: emit updateTotalDone(); break;
    case Action_UpdateAP: emit updateAPDone(); break;
    case Action_UpdateBootLoader: emit updateBootLoaderDone(); break;
    case Action_ImportMap: emit importMapDone(); break;
    case Action_DeleteMap: emit deleteMapDone(); break;
    case Action_Finalize:
        emit finalizeDone();
        sendResultsToScriptBridge();
        break;
    case Action_ReadData: emit readDataDone(); break;
    case Action_GetShareDataList: emit getShareDataListDone(JXClientShareDataList(m_shareDataList)); break;
    case Action_GetShareData: emit getShareDataDone(JXClientShareData(m_shareData)); break;
    case Action_UpdateComponent:
        m_compUpdateInfo.clear();
        emit updateComponentDone();
        break;
    case Action_Batch: emit batchDone(JXClientShareData(m_shareData)); break;
    case Action_ExportTrack:
    case Action_MakeUploadZip:
    case Action_ImportDownloadZip:
    case Action_ReadProfile:
    case Action_WriteProfile: sendResultsToScriptBridge(); break;
    case Action_Silent: return;
    default: break;
    }

    manager->dispatchActionDoneEvent(action);
}

void JXClient::sendResultsToScriptBridge()
{
    if (PythonCppBridge* bridge = PythonCppBridge::getInstance())
        bridge->doAsyncCallback(m_results);
}

// Runs on the client's thread inside the signal handler: only lock-free stores, no log line. thread_done logs and
// tells the rest.
void JXClient::handleException()
{
    m_errorCode = FaultError;
    m_error = true;
    const int signalNumber = JXExceptionHandler::faultSignal();
    m_faultSignal = signalNumber ? signalNumber : -1;
}

// Runs on the main thread.
void JXClient::reportFault(int action, int signalNumber)
{
    JX_CRITICAL << "the action" << action << "was cut off by the signal" << signalNumber;
    failOutcome(action);
}

// An action that did not run to its end says failed wherever it reports, not what it had half made or what the last
// action left: the data actions in their result list, the share-data list by its file being absent (run() removed it
// before the action began). Runs on the action's thread or, once it has ended, on the main thread: no file work.
void JXClient::failOutcome(int action)
{
    switch (action) {
    case Action_ExportTrack: m_results.clear(); break;
    case Action_MakeUploadZip: m_results = {QString(QLatin1String(""))}; break;
    case Action_ImportDownloadZip:
    case Action_ReadProfile:
    case Action_WriteProfile: m_results = {false}; break;
    default: m_results.clear(); break;
    }
}

// ---- State and results -----------------------------------------------------------------------------------------

bool JXClient::isBusy()
{
    return m_action.load() != Action_None;
}

JXClient::State JXClient::getState()
{
    QMutexLocker lock(&m_stateMutex);
    return m_state;
}

bool JXClient::setStateWithMatch(State expected, State next)
{
    QMutexLocker lock(&m_stateMutex);
    if (m_state != expected)
        return false;
    m_state = next;
    return true;
}

bool JXClient::setStateWithoutMatch(State unwanted, State next)
{
    QMutexLocker lock(&m_stateMutex);
    if (m_state == unwanted)
        return false;
    m_state = next;
    return true;
}

bool JXClient::getError(int* code)
{
    if (code)
        *code = m_errorCode.load();
    return m_error.load();
}

QMutex* JXClient::getMutex()
{
    return &m_deviceMutex;
}

void JXClient::setTaskProgress(float progress)
{
    m_taskProgress.store(progress);
}

float JXClient::getTaskProgress()
{
    return m_taskProgress.load();
}

void JXClient::startCountProgress()
{
    setTaskProgress(0.0f);
}

void JXClient::stopCountProgress()
{
    setTaskProgress(-1.0f);
}
