#include "dorvcontroller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QStringList>

#include "device/jxclient.h"
#include "dorvapp.h"
#include "dorvform.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxlog.h"
#include "recover_complete.h"
#include "recover_fail.h"
#include "softupdateform.h"

namespace {

const char* const kAlpFileName = "AssitOff.alp";
const char* const kPackageFileName = "/Total.zip";
const int kAlpDays = 14;
const int kProgressStep = 2;
const int kProgressCeiling = 99; // only the end of the action may show the bar full
// How often the bar looks at the work the driver reports.
const int kWorkPollMs = 250;
// The release note has not been read yet.
const char* const kUnreadNote = "empty";

JXClient* daemonClient()
{
    return JXDaemon::getInstance()->getClient();
}

// The connected device, unless its model name cannot be a folder name: the per-model folder is built from it, so such
// a device is treated like one whose model cannot be read, and nothing is queried, downloaded or written for it.
JXClient* currentClient()
{
    JXClient* client = daemonClient();
    QString model;
    if (client)
        static_cast<void>(client->getName(model)); // checked below: an empty model is no safe name
    return client && JXClient::isSafeModelName(model) ? client : nullptr;
}

} // namespace

DorvController::DorvController() : m_releaseNote(QString::fromLatin1(kUnreadNote))
{
    // Each screen is a top-level window of its own.
    m_mainForm = new DorvForm(nullptr);
    m_completeForm = new recover_complete_form(nullptr);
    m_failForm = new recover_fail_form(nullptr);
    m_softUpdateForm = new SoftUpdateForm(nullptr);
    m_apiClient.reset(new VexmorApiClient(this));
    m_reriduruClient.reset(new ReriduruClient(this));
    JXDaemon::getInstance()->getDeviceManager()->addListener(this);
    connect(&m_progressTimer, &QTimer::timeout, this, &DorvController::run);
    connect(&m_workTimer, &QTimer::timeout, this, &DorvController::followWork);
}

DorvController::~DorvController()
{
    disconnect(&m_progressTimer, &QTimer::timeout, this, &DorvController::run);
    disconnect(&m_workTimer, &QTimer::timeout, this, &DorvController::followWork);
    stopProgress();
    // A listener that was never added needs no removal.
    static_cast<void>(JXDaemon::getInstance()->getDeviceManager()->removeListener(this));
    delete m_mainForm;
    delete m_softUpdateForm;
    delete m_completeForm;
    delete m_failForm;
    m_reriduruClient.reset();
    m_apiClient.reset();
}

void DorvController::setTransferTimeout(int milliseconds)
{
    m_apiClient->setTransferTimeout(milliseconds);
    m_reriduruClient->setTransferTimeout(milliseconds);
}

// ---- Device events ---------------------------------------------------------------------------------------------

void DorvController::onDeviceConnected(JXClient*)
{
    start();
}

void DorvController::onDeviceDisconnected(JXClient*)
{
    // The bar of an action on a device that left must not go on moving.
    stopProgress();
    m_availableVersion.clear();
    m_deviceVersion.clear();
    m_releaseNote = QString::fromLatin1(kUnreadNote);
    m_cachedAlpDate = 0;
    m_checkFailed = false;
    m_versionUnread = false;
    m_alpDownloadFailed = false;
    // A failure on screen outlives the device it is about (a pull during the last flush fails the update just
    // before the unplug comes): the user reads it and closes it, which shows the main window. Until then the main
    // window is only made current behind it. The completion screen asks for the pull and leaves with it.
    if (m_failForm->isVisible()) {
        refreshMainForm(true);
        return;
    }
    show_index(true);
}

void DorvController::onDeviceEjected(JXClient*) {}

void DorvController::onClientActionFinished()
{
    m_finishedClient = qobject_cast<JXClient*>(sender());
}

void DorvController::watchActionEnd(JXClient* client)
{
    connect(client, &JXClient::updateTotalDone, this, &DorvController::onClientActionFinished, Qt::UniqueConnection);
    connect(client, &JXClient::updateComponentDone, this, &DorvController::onClientActionFinished,
            Qt::UniqueConnection);
}

// The event carries the current client, which after an unplug is none or a newly plugged device. The result is
// read from the client that ran the action, named by its own signal just before; when that is unknown or gone
// the action counts as failed.
void DorvController::onDeviceActionDone(JXClient*, int action)
{
    stopProgress();
    JXClient* runner = m_finishedClient.data();
    m_finishedClient.clear();
    if (action == JXClient::Action_UpdateAlp) {
        runner = m_alpInstallClient.data();
        m_alpInstallClient.clear();
    }

    int errorCode = 0;
    const bool failed = !runner || runner->getError(&errorCode);

    // The device at the drive was not the one shown: nothing was written to it, and only connecting it again helps.
    const bool deviceChanged = failed && errorCode == JXClient::DeviceChangedError;
    switch (action) {
    case JXClient::Action_UpdateAlp:
        m_mainForm->notifyGpsDataUpdate(false);
        // A success stays silent; a failure of the installation this controller started, a fault's among them, is
        // told, as the window had said it was updating. Without that client there is nothing to tell.
        if (deviceChanged)
            showDeviceChanged();
        else if (failed && runner)
            showMessageBox(QCoreApplication::translate("recover_complete_form", "Fail. Please try again later."),
                           QString());
        break;
    case JXClient::Action_UpdateComponent:
        if (m_workoutCheckClient && runner == m_workoutCheckClient) {
            m_workoutCheckClient.clear();
            if (!failed)
                m_mainForm->enableWorkoutUpdate();
            break;
        }
        m_mainForm->notifyWorkoutUpdate(false);
        if (deviceChanged)
            showDeviceChanged();
        else
            showMessageBox(failed ? QCoreApplication::translate("recover_complete_form", "Fail. Please try again later.")
                                  : QCoreApplication::translate("recover_complete_form", "Completion"),
                           QString());
        break;
    case JXClient::Action_UpdateTotal:
        if (failed)
            show_fail_form(errorCode);
        else
            show_complete_form();
        // The driver found the version unreadable when it came to write: the next press asks the device again.
        if (failed && errorCode == JXClient::VersionUnreadError && runner && runner == currentClient()) {
            m_versionUnread = true;
            m_deviceVersion.clear();
        }
        // Code 0: the driver stopped before it looked at the images, perhaps at a package it cannot open.
        if (failed && errorCode == 0 && runner && runner == currentClient())
            forgetBrokenPackage();
        break;
    default: show_fail_form(0); break;
    }

    if (action == JXClient::Action_UpdateTotal) {
        // The user is told to pull the cable now: nothing more is written to the device.
        m_deferredAlpInstall.clear();
        m_deferredWorkoutCheck.clear();
    } else {
        startDeferredRequest();
    }
}

// A request that the client refused while another action ran: the assistance data first, since the main window
// shows it as being updated, then the silent workout check.
void DorvController::startDeferredRequest()
{
    JXClient* client = currentClient();
    if (!client || client->isBusy())
        return;
    if (m_deferredAlpInstall == client) {
        m_deferredAlpInstall.clear();
        if (client->getAlpExpiredDate() < m_cachedAlpDate) {
            installAlp(client);
            return;
        }
        m_mainForm->notifyGpsDataUpdate(false);
    }
    if (m_deferredWorkoutCheck == client) {
        m_deferredWorkoutCheck.clear();
        checkWorkout();
    }
}

void DorvController::installAlp(JXClient* client)
{
    if (client->updateAlp(QString::fromLatin1(kAlpFileName), m_cachedAlpDate))
        m_alpInstallClient = client;
    else
        m_deferredAlpInstall = client;
}

// ---- Update query ----------------------------------------------------------------------------------------------

void DorvController::start()
{
    show_index(false);
    if (!currentClient()) {
        if (JXClient* refused = daemonClient()) {
            QString model;
            static_cast<void>(refused->getName(model)); // a diagnostic: the refusal is logged either way
            JX_CRITICAL << "refusing the device's model name" << model << ": it is no folder name";
        }
        return;
    }
    queryUpdate();
    updateAlp(false);
}

void DorvController::queryUpdate()
{
    JXClient* client = currentClient();
    if (!client)
        return;
    m_checkFailed = false;
    m_mainForm->showUpdateIndicator();
    QString model;
    static_cast<void>(client->getName(model)); // a current client always has a safe model name
    m_apiClient->queryUpdate(model, JXEnv::getInstance()->getUserDataBaseFolder() + QStringLiteral("/updates/") + model,
                             isBetaVersion());
}

// A package that is no zip, or holds no "release.ini", would stay cached for good, since its version equals the
// server's: it is forgotten and fetched again.
void DorvController::forgetBrokenPackage()
{
    const QString folder = getUpdateDataFolder();
    const QString package = folder + QLatin1String(kPackageFileName);
    const bool packageExists = QFile::exists(package);
    if (!packageExists && !QFile::exists(folder + QStringLiteral("/version.txt")))
        return;
    if (packageExists) {
        QFile file(package);
        if (VexmorApiClient::isUsablePackage(file))
            return;
    }
    JX_CRITICAL << "the cached package" << package << "cannot be used: it is downloaded again";
    if (!VexmorApiClient::discardPackage(folder))
        JX_CRITICAL << "the unusable package in" << folder << "stays cached; the query may offer it again";
    m_availableVersion.clear();
    m_deviceVersion.clear();
    queryUpdate();
}

void DorvController::onUpdateFinished(bool)
{
    JX_DEBUG << "onQureyUpdateFinished";
    m_availableVersion.clear();
    m_deviceVersion.clear();
    m_checkFailed = m_apiClient->lastQueryFailed();

    if (JXClient* client = currentClient()) {
        // Asked again here: when the device was shown, its description file may have been missing for a moment.
        m_versionUnread = !readDeviceVersion(client, m_deviceVersion);
        showDeviceIdentity(client);
        bool updateOffered = false;
        // An unknown version is no version older than the package's: nothing is offered.
        if (VexmorApiClient::readCachedText(getUpdateDataFolder() + QStringLiteral("/version.txt"),
                                            m_availableVersion) &&
            !m_versionUnread && m_deviceVersion < m_availableVersion) {
            m_mainForm->showUpdateCounts();
            updateOffered = true;
        }
        checkWorkout();
        if (updateOffered)
            return;
    }
    m_mainForm->hideUpdateIndicator();
}

// Asks the driver, without installing, whether the cached package holds a workout component.
void DorvController::checkWorkout()
{
    JXClient* client = currentClient();
    if (!client)
        return;
    watchActionEnd(client);
    if (client->updateComponent(getUpdateDataFolder() + QLatin1String(kPackageFileName), QString(), QString(),
                                QStringLiteral("0")))
        m_workoutCheckClient = client;
    else
        m_deferredWorkoutCheck = client;
}

// ---- User requests ---------------------------------------------------------------------------------------------

bool DorvController::showBusyMessage()
{
    bool busy = m_reriduruClient->isDownloading();
    if (!busy) {
        JXClient* client = currentClient();
        busy = !client || client->isBusy();
    }
    if (busy)
        execMessageBox(m_mainForm, QCoreApplication::translate("dorvcontroller", "Busy. Please try again later."),
                       QString());
    return busy;
}

bool DorvController::readDeviceVersion(JXClient* client, QString& version)
{
    version.clear();
    QString total;
    if (!client->getTotal(total) || total.trimmed().isEmpty())
        return false;
    // Without a boot-loader version it holds the software version alone, which is compared then.
    static_cast<void>(client->getOS(version));
    if (version.isEmpty())
        version = total;
    return true;
}

void DorvController::showDeviceIdentity(JXClient* client)
{
    QString uuid;
    QStringList versions;
    static_cast<void>(client->getUUID(uuid)); // an unknown UUID shows empty
    client->getVersions(versions);
    m_mainForm->showDeviceIdentity(uuid, versions);
}

void DorvController::showVersionUnread()
{
    execMessageBox(
        m_mainForm,
        QCoreApplication::translate("dorvcontroller",
                                    "The software version of the device cannot be read. Please reconnect the device."),
        QString());
}

void DorvController::showDeviceChanged()
{
    // Over the main window, as the box that asks for the device again when its version cannot be read.
    execMessageBox(m_mainForm,
                   QCoreApplication::translate("dorvcontroller",
                                               "The device connected is not the one shown. Please reconnect the device."),
                   QString());
}

void DorvController::show_update_form()
{
    JXClient* client = currentClient();
    if (m_versionUnread && client && readDeviceVersion(client, m_deviceVersion)) {
        // It reads now: the window shows it, and the update is offered as the query's end would have offered it.
        m_versionUnread = false;
        showDeviceIdentity(client);
        if (m_deviceVersion < m_availableVersion)
            m_mainForm->showUpdateCounts();
    }
    if (m_versionUnread) {
        // Never "up-to-date": nobody knows what the device runs.
        showVersionUnread();
        return;
    }
    if (m_deviceVersion.isEmpty() && m_availableVersion.isEmpty()) {
        execMessageBox(m_mainForm, QCoreApplication::translate("dorvcontroller", "Checking new version now"),
                       QString());
    } else if (m_deviceVersion < m_availableVersion) {
        m_softUpdateForm->updateForm(m_availableVersion, m_deviceVersion, QString());
        m_softUpdateForm->setVisible(true);
        m_mainForm->setVisible(false);
        m_failForm->setVisible(false);
    } else if (m_checkFailed) {
        // Not "up-to-date": nobody knows. The server is asked again, so that a later press has an answer.
        execMessageBox(m_mainForm,
                       QCoreApplication::translate("dorvcontroller",
                                                   "Checking for new software failed. Please try again later."),
                       QString());
        m_availableVersion.clear();
        m_deviceVersion.clear();
        queryUpdate();
    } else {
        execMessageBox(m_mainForm, QCoreApplication::translate("dorvcontroller", "Your software is up-to-date."),
                       QString());
    }
}

void DorvController::updateDevice()
{
    JXClient* client = currentClient();
    if (!client)
        return;
    // Checked again where the update starts: what the dialog offered was decided on a reading taken before.
    QString version;
    if (!readDeviceVersion(client, version)) {
        m_versionUnread = true;
        m_deviceVersion.clear();
        show_index(false);
        showVersionUnread();
        return;
    }
    if (!(version < m_availableVersion)) {
        JX_WARNING << "no update is written: the device runs" << version << ", the package holds" << m_availableVersion;
        m_deviceVersion = version;
        show_index(false);
        execMessageBox(m_mainForm, QCoreApplication::translate("dorvcontroller", "Your software is up-to-date."),
                       QString());
        return;
    }
    watchActionEnd(client);
    if (!client->updateTotal(getUpdateDataFolder() + QLatin1String(kPackageFileName), QString())) {
        showFailScreenGeneric();
        return;
    }
    startProgress(false, client);
}

void DorvController::updateWorkout()
{
    m_mainForm->notifyWorkoutUpdate(true);
    JXClient* client = currentClient();
    if (!client)
        return;
    watchActionEnd(client);
    if (!client->updateComponent(getUpdateDataFolder() + QLatin1String(kPackageFileName), QString(), QString(),
                                 QStringLiteral("1"))) {
        showFailScreenGeneric();
        return;
    }
    startProgress(true, client);
}

// A refused action leaves no result of its own: the screen says the generic failure, not what it said last time.
void DorvController::showFailScreenGeneric()
{
    m_failForm->set_fail_msg(0);
    m_failForm->setVisible(true);
}

void DorvController::startProgress(bool onMainWindow, JXClient* client)
{
    m_progressOnMainWindow = onMainWindow;
    m_progress = 0;
    m_progressClient = client;
    m_workReported = false;
    m_progressTimer.start(m_progressInterval);
    m_workTimer.start(qMin(kWorkPollMs, m_progressInterval));
}

void DorvController::stopProgress()
{
    m_progressTimer.stop();
    m_workTimer.stop();
    m_progressClient.clear();
}

// The timer's steps stand in for a driver that reports no work of its own.
void DorvController::run()
{
    if (!m_workReported)
        showProgress(qMin(m_progress + kProgressStep, kProgressCeiling));
}

// A driver that reports its work moves the bar as the work moves, however long a slow device takes; the timer's
// steps, which would stand at the ceiling long before the end, no longer do.
void DorvController::followWork()
{
    const float work = m_progressClient ? m_progressClient->getTaskProgress() : -1.0f;
    if (!(work > 0.0f))
        return;
    m_workReported = true;
    const int value = qMin(int(work * float(kProgressCeiling)), kProgressCeiling);
    if (value > m_progress)
        showProgress(value);
}

void DorvController::showProgress(int value)
{
    m_progress = value;
    if (m_progressOnMainWindow)
        m_mainForm->setProgress(m_progress);
    else
        m_softUpdateForm->setProgress(m_progress);
}

// ---- Assistance data -------------------------------------------------------------------------------------------

void DorvController::updateAlp(bool userAsked)
{
    m_cachedAlpDate = getCachedAlpDate();
    // Cached data counts as fresh only on its download day: from then on its expiry lies before this limit.
    const quint32 limit = ReriduruClient::expiryAfter(kAlpDays, QDateTime::currentDateTime());
    // After a failed download the button asks the server again, whatever is cached.
    if (m_cachedAlpDate < limit || (userAsked && m_alpDownloadFailed)) {
        m_alpDownloadFailed = false;
        JX_DEBUG << "start downloading AssitOff.alp";
        m_reriduruClient->download(getUpdateDataFolder(), QString::fromLatin1(kAlpFileName), kAlpDays);
        m_mainForm->notifyGpsDataUpdate(true);
        return;
    }

    JXClient* client = currentClient();
    if (!client)
        return;
    if (client->getAlpExpiredDate() < m_cachedAlpDate) {
        installAlp(client);
        m_mainForm->notifyGpsDataUpdate(true);
    } else if (userAsked) {
        execMessageBox(nullptr, QCoreApplication::translate("dorvcontroller", "GPS data on device is up-to-date"),
                       QString());
    }
}

quint32 DorvController::getCachedAlpDate()
{
    if (m_cachedAlpDate == 0)
        m_cachedAlpDate = ReriduruClient::readExpiry(getUpdateDataFolder() + QStringLiteral("/date.txt"));
    return m_cachedAlpDate;
}

void DorvController::onReriduruFinished(bool result)
{
    JX_DEBUG << "onReriduruFinished";
    m_alpDownloadFailed = !result;
    if (!result)
        execMessageBox(nullptr, QCoreApplication::translate("dorvcontroller", "Download GPS data failed."),
                       QCoreApplication::translate("dorvcontroller", "Check the netwrok and try again."));

    m_cachedAlpDate = 0;
    getCachedAlpDate();

    // The device may have been pulled while the data downloaded.
    JXClient* client = currentClient();
    if (!client)
        return;
    if (client->getAlpExpiredDate() < m_cachedAlpDate)
        installAlp(client);
    else
        m_mainForm->notifyGpsDataUpdate(false);
}

// ---- Screens ---------------------------------------------------------------------------------------------------

void DorvController::show_index(bool noDevice)
{
    refreshMainForm(noDevice);
    m_mainForm->setVisible(true);
    m_softUpdateForm->setVisible(false);
    m_failForm->setVisible(false);
    m_completeForm->setVisible(false);
}

void DorvController::refreshMainForm(bool noDevice)
{
    QString name;
    QString uuid;
    QStringList versions;
    bool folderExists = false;
    JXClient* client = currentClient();
    if (!noDevice && client) {
        static_cast<void>(client->getName(name)); // an unknown model shows empty
        static_cast<void>(client->getUUID(uuid)); // an unknown UUID shows empty
        client->getVersions(versions);
        folderExists = QFile::exists(getUpdateDataFolder());
    }
    m_mainForm->updateForm(name, uuid, versions, folderExists);
}

void DorvController::show_complete_form()
{
    m_softUpdateForm->setVisible(false);
    m_mainForm->setVisible(false);
    m_completeForm->setVisible(true);
}

void DorvController::show_fail_form(int errorCode)
{
    m_softUpdateForm->setVisible(false);
    m_mainForm->setVisible(false);
    m_failForm->set_fail_msg(errorCode);
    m_failForm->setVisible(true);
}

void DorvController::showMessageBox(const QString& text, const QString& informativeText)
{
    execMessageBox(nullptr, text, informativeText);
}

void DorvController::execMessageBox(QWidget* parent, const QString& text, const QString& informativeText)
{
    QMessageBox box(parent);
    box.setText(text);
    if (!informativeText.isEmpty())
        box.setInformativeText(informativeText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.adjustSize();
    const QSize free = m_mainForm->size() - box.size();
    box.move(m_mainForm->pos() + QPoint(free.width() / 2, free.height() / 2));
    box.exec();
}

// ---- Queries ---------------------------------------------------------------------------------------------------

QString DorvController::getReleaseNote()
{
    if (m_releaseNote == QLatin1String(kUnreadNote))
        readNoteText();
    return m_releaseNote;
}

void DorvController::readNoteText()
{
    if (!currentClient())
        return;
    // Without a readable note the note stays unread: its placeholder shows, and the next look tries again.
    static_cast<void>(
        VexmorApiClient::readCachedText(getUpdateDataFolder() + QStringLiteral("/note.txt"), m_releaseNote));
}

bool DorvController::isBetaVersion()
{
    return isBetaVersion(DorvApp::getVersion());
}

bool DorvController::isBetaVersion(const QString& applicationVersion)
{
    const QStringList parts = applicationVersion.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return true;
    const int build = parts.at(3).toInt(); // 0 when it is not a number
    return build % 2 != 0;
}

bool DorvController::isWatchDevice()
{
    JXClient* client = currentClient();
    return !client || client->getDeviceType() != 1;
}

QString DorvController::getUpdateDataFolder()
{
    QString model;
    if (JXClient* client = currentClient())
        static_cast<void>(client->getName(model)); // a current client always has a safe model name
    return JXEnv::getInstance()->getUserDataBaseFolder() + QStringLiteral("/updates/") + model;
}
