/*
 * Holds the process-wide environment: a singleton, created on first use, that knows the role, the
 * user-data folder, the platform helpers and an INI settings file, and owns the log file that Qt
 * messages are written to. init must run first: it installs the message handler, picks the
 * platform, sets and creates the user-data folder (from which the settings and log paths are
 * built) and opens the log. Each getter reads the INI anew through QSettings, so edits show at the
 * next call. The log level is read once, at the first message, and cached; a static holder and an
 * exit flag keep logging working while statics are torn down, flushing each line from then on.
 */
#include "jxenv.h"

#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "device/jxclient.h"
#include "jxcurrentfolder.h"
#include "jxdaemon.h"
#include "jxlog.h"
#include "jxutility.h"
#include "system/jxdriveinfo.h"
#include "system/jxenvinterface.h"
#include "system/jxplatform.h"

#ifndef JX_RELEASE_UPDATE_URL
#define JX_RELEASE_UPDATE_URL "http://update.vexmor.example/versions/index"
#endif
#ifndef JX_BETA_UPDATE_URL
#define JX_BETA_UPDATE_URL "http://beta.vexmor.example/versions/index"
#endif
#ifndef JX_RELEASE_HOMELINK
#define JX_RELEASE_HOMELINK "http://www.vexmor.example"
#endif
#ifndef JX_BETA_HOMELINK
#define JX_BETA_HOMELINK "http://beta.vexmor.example"
#endif

namespace {

// Group in the settings file under which getValue and setValue keep their keys; device-model keys
// from copyModelKeys go into groups of their own instead.
const char* const kSection = "Jaxmere";

// -1: not read yet. Read from the settings at the first message.
std::atomic<int> DBG_LEVEL{-1};

// Created once by getInstance and not deleted here; s_instanceAlive tells the message handler
// whether it may still reach it.
JXEnv* s_instance = nullptr;
std::once_flag s_instanceOnce;
std::atomic<bool> s_instanceAlive{false};
// Set while the environment is destroyed at process exit, when Qt's own
// globals (which the settings layer needs) may already be gone.
std::atomic<bool> s_exiting{false};

// Base-10 parse of the trimmed text; anything that does not parse, including an empty or
// overflowing value, gives 0, so a mistyped setting falls to zero rather than to its default.
qint64 toNumber(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

// A deployment address: an environment variable wins over the built-in one.
QString deploymentValue(const char* variable, const char* builtIn)
{
    // An empty variable counts as unset.
    const QByteArray configured = qgetenv(variable);
    return configured.isEmpty() ? QString::fromLatin1(builtIn) : QString::fromUtf8(configured);
}

// Local time as "yyyy-MM-dd hh:mm:ss,zzz". Formatted by hand: it must still
// work while Qt's locale data is torn down at process exit.
QString logTimestamp()
{
    // clock_gettime supplies the milliseconds that time() lacks, and localtime_r converts without
    // shared static state while several threads log.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d,%03d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000));
    return QString::fromLatin1(text);
}

// Info messages never arrive here as such: the handler turns them into debug first.
const char* typeLabel(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return " [Warning]\t";
    case QtCriticalMsg:
        return " [Critical]\t";
    default:
        return " [Debug]\t";
    }
}

// Installed by init as Qt's message handler. It drops nested and post-destruction messages, reads
// the level once, and appends each line whose type passes it. With Qt's numbering (debug 0,
// warning 1, critical 2) a line is kept when level - 1 <= type: level 1 keeps everything, 2 keeps
// warnings and criticals, 3 only criticals.
void JXLogHandler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // Fatal messages end the process at once and are not written.
    if (type == QtFatalMsg)
        abort();
    // Info's value 4 would pass the level test even at levels that hide debug; as debug it is
    // filtered the same way.
    if (type == QtInfoMsg)
        type = QtDebugMsg;

    // Reading the level opens the settings file, which may itself log: such a
    // nested message is dropped instead of recursing.
    thread_local bool inHandler = false;
    if (inHandler || !s_instanceAlive.load())
        return;
    inHandler = true;

    int level = DBG_LEVEL.load();
    // Reading the level now would open the settings file through Qt while its globals go away, so
    // the line is dropped instead.
    if (level == -1 && s_exiting.load()) {
        inHandler = false;
        return;
    }
    if (level == -1) {
        // The level is stored in DBG_LEVEL; nothing in this handler reads the settings for it
        // again.
        level = JXEnv::getInstance()->getDebugLevel();
        DBG_LEVEL.store(level);
        // Debug lines would be dropped below: let Qt drop them before anyone
        // builds one (JX_DEBUG asks the same category first).
        if (level - 1 > int(QtDebugMsg)) {
            if (QLoggingCategory* category = QLoggingCategory::defaultCategory()) {
                category->setEnabled(QtDebugMsg, false);
                category->setEnabled(QtInfoMsg, false);
            }
        }
    }
    if (level - 1 <= int(type)) {
        QString line = logTimestamp()
                       + QLatin1String(typeLabel(type)) + msg + QLatin1Char('\n');
        JXEnv::getInstance()->appendLog(type, line);
    }
    inHandler = false;
}

}  // namespace

// The environment and its log are never destroyed: the end of the program (the waits for device jobs and actions,
// an action left running there) logs and reads them, in whatever order the statics are destroyed. At the end the
// log is written out, and every line after that at once.
struct JXEnvHolder
{
    // Runs while statics are destroyed: from here on an unread level is never read, and appendLog
    // flushes every line, so lines logged after this point still reach the disk.
    ~JXEnvHolder()
    {
        if (!s_instance)
            return;
        s_exiting.store(true);
        QMutexLocker lock(&s_instance->m_logMutex);
        if (s_instance->m_logFile.isOpen())
            s_instance->m_logFile.flush();
    }
};

static JXEnvHolder s_holder;

JXEnv::JXEnv() = default;

// The exit flag is set before its own line is logged, so that line is flushed; the instance is
// then marked gone, so the handler ignores any later message before the file closes.
JXEnv::~JXEnv()
{
    s_exiting.store(true);
    qDebug() << "[" << "~JXEnv" << "]\t[" << __LINE__ << "]\t" << "JXEnv destructor";
    s_instanceAlive.store(false);
    QMutexLocker lock(&m_logMutex);
    m_logFile.close();
}

JXEnv* JXEnv::getInstance()
{
    // call_once makes concurrent first calls share one instance.
    std::call_once(s_instanceOnce, [] {
        s_instance = new JXEnv();
        s_instanceAlive.store(true);
    });
    return s_instance;
}

void JXEnv::init(const QString& role, const QString& logName)
{
    qInstallMessageHandler(JXLogHandler);
    m_role = role;
    // Kept so isMainThread compares later callers against the thread that ran init.
    m_mainThread = QThread::currentThreadId();
    JXPlatform platform;
    m_platformEnv.reset(platform.createEnv());
    m_closeOnRemoveDevice = true;
    m_appFolder = QDir::currentPath();
    // Must come before initjxlog: the log path, the size limit and the old-log name are all read
    // from the settings file under this folder.
    setUserDataBaseFolder(m_platformEnv->getUserFolder());
    initjxlog(logName);
}

bool JXEnv::isMainThread() const
{
    return QThread::currentThreadId() == m_mainThread;
}

QString JXEnv::getVersion() const
{
    return QStringLiteral("2.8.0.99");
}

QString JXEnv::getBuildNum() const
{
    return QStringLiteral("9999");
}

// mkpath also succeeds for an existing folder; a failure to create it is not reported here.
void JXEnv::setUserDataBaseFolder(const QString& folder)
{
    m_userDataFolder = folder;
    QDir().mkpath(folder);
}

// Before init there is no platform helper, so these fall back to an empty folder and "/".
QString JXEnv::getResourceDir()
{
    return m_platformEnv ? m_platformEnv->getResourceDir() : QString();
}

QString JXEnv::getPathSeparator()
{
    return m_platformEnv ? m_platformEnv->getPathSeparator() : QStringLiteral("/");
}

QString JXEnv::getResourcePath(const QString& name)
{
    return getResourceDir() + QLatin1Char('/') + name;
}

QString JXEnv::getTmpFolder()
{
    const QString defaultName = QStringLiteral("tmpdir");
    QString name = getValue(defaultName, defaultName);
    // The folder is emptied: a name that leads to the user-data folder or out of it would empty that instead.
    const QString clean = QDir::cleanPath(name);
    // A cleaned name is refused when it leaves the user-data folder: "a/../.." cleans to ".." and
    // is replaced by the default, while "sub/../tmp" cleans to "tmp" and is kept.
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..") ||
        clean.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(clean)) {
        JX_WARNING << "the temporary folder name" << name << "does not name a folder inside the user-data folder;"
                   << defaultName << "is used";
        name = defaultName;
    }
    const QString folder = m_userDataFolder + QLatin1Char('/') + name;
    // The path is returned even when it could not be created; cleanTmpFolder checks it is a folder
    // before removing anything.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        JX_WARNING << "the temporary folder" << folder << "can not be created";
    return folder;
}

bool JXEnv::cleanTmpFolder()
{
    // By its absolute path, never ".": when the folder could not be made or entered, "." is some other folder.
    const QDir tmp(QDir(getTmpFolder()).absolutePath());
    if (!QFileInfo(tmp.path()).isDir()) {
        JX_WARNING << "the temporary folder" << tmp.path() << "is not a folder; nothing is removed";
        return false;
    }
    bool clean = true;
    // A link to a folder counts as a link here and is removed; the folder it points to is not
    // entered.
    const QFileInfoList entries = tmp.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            continue; // folders stay, by design
        if (!QFile::remove(entry.absoluteFilePath())) {
            JX_WARNING << "the temporary file" << entry.absoluteFilePath() << "can not be removed";
            clean = false;
        }
    }
    return clean;
}

namespace {

// Under the process's current-folder lock, so that no change lands in the middle of a guarded holder's work.
[[nodiscard]] bool enterFolder(const QString& folder)
{
    QMutexLocker locker(&JXCurrentFolderGuard::lock());
    if (QDir::setCurrent(folder))
        return true;
    JX_WARNING << "the folder" << folder << "can not be entered";
    return false;
}

} // namespace

QDir JXEnv::cdTmpFolder()
{
    // Taken before enterFolder changes the current folder.
    QDir current(QStringLiteral("."));
    static_cast<void>(enterFolder(getTmpFolder())); // it logs; a caller that needs the folder checks it
    return current;
}

bool JXEnv::isInTmpFolder()
{
    // Compared by canonical paths so links and ".." do not break the match; a missing temporary
    // folder gives an empty path and false.
    const QString tmp = QFileInfo(getTmpFolder()).canonicalFilePath();
    return !tmp.isEmpty() && QFileInfo(QDir::currentPath()).canonicalFilePath() == tmp;
}

QDir JXEnv::cdUserDataFolder()
{
    QDir current(QStringLiteral("."));
    static_cast<void>(enterFolder(m_userDataFolder)); // it logs; a caller that needs the folder checks it
    return current;
}

QDir JXEnv::cdAppFolder()
{
    QDir current(QStringLiteral("."));
    static_cast<void>(enterFolder(m_appFolder)); // it logs; a caller that needs the folder checks it
    return current;
}

QString JXEnv::getBackupFolder()
{
    // An empty and an absent backupdir key both mean the backup folder under user data.
    const QString folder = getValue(QStringLiteral("backupdir"));
    return folder.isEmpty() ? m_userDataFolder + QStringLiteral("/backup") : folder;
}

void JXEnv::setBackupFolder(const QString& folder)
{
    setValue(QStringLiteral("backupdir"), folder);
}

QString JXEnv::getJXSettingIniName() const
{
    // The "user" role gets a settings file of its own, and getLogFileName gives it a log of its
    // own too.
    return m_role == QLatin1String("user") ? QStringLiteral("jxuser.ini") : QStringLiteral("jx.ini");
}

QString JXEnv::getJXSettingPath() const
{
    return m_userDataFolder + QLatin1Char('/') + getJXSettingIniName();
}

QString JXEnv::getJXIniSection() const
{
    return QString::fromLatin1(kSection);
}

QString JXEnv::getValue(const QString& key, const QString& defaultValue)
{
    // A QSettings is opened per call, so each read sees the file as it is now. settingText matters
    // because QSettings reads an unquoted INI value with commas as a string list: lastWinPos
    // stored as 0,0 comes back as two items and is joined back into "0,0".
    QSettings settings(getJXSettingPath(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kSection));
    const QVariant value = settings.value(key);
    settings.endGroup();
    return value.isValid() ? JXUtility::settingText(value) : defaultValue;
}

void JXEnv::setValue(const QString& key, const QString& value)
{
    // Before init there is no user-data folder, and the settings path would
    // name a file at the filesystem root.
    if (m_userDataFolder.isEmpty()) {
        JX_WARNING << "settings written before init are dropped:" << key;
        return;
    }
    QSettings settings(getJXSettingPath(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kSection));
    settings.setValue(key, value);
    settings.endGroup();
}

// Replaces the settings file with the bundled one when it is missing or its version key differs
// from getVersion; the version is then stamped in any case, so a later call with the same version
// keeps the file, local edits included.
void JXEnv::copyNewIni()
{
    const QString newPath = getResourcePath(getJXSettingIniName());
    const QString currentPath = getJXSettingPath();
    if (m_userDataFolder.isEmpty())
        return;

    const bool upToDate = QFileInfo::exists(currentPath) && getValue(QStringLiteral("version")) == getVersion();
    if (!upToDate) {
        QFile newFile(newPath);
        if (!newFile.open(QIODevice::ReadOnly)) {
            JX_CRITICAL << "open new settings file failed";
        } else {
            const QByteArray content = newFile.readAll();
            QFile currentFile(currentPath);
            if (!currentFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
                JX_CRITICAL << "open current settings file failed";
            else
                currentFile.write(content);
        }
    }
    setValue(QStringLiteral("version"), getVersion());
}

qint64 JXEnv::getMaxLogSize()
{
    // The default is 5 × 1024 × 1024 bytes; a value that does not parse gives 0, and initjxlog
    // then removes any existing log at every init.
    return toNumber(getValue(QStringLiteral("maxlogsize"), QStringLiteral("5242880")));
}

QString JXEnv::getOldLogFile()
{
    return m_userDataFolder + QLatin1Char('/') + getValue(QStringLiteral("oldlogfilename"), QStringLiteral("jx.old"));
}

QString JXEnv::getLogFileName()
{
    if (m_role == QLatin1String("user"))
        return QStringLiteral("jxuser.log");
    return getValue(QStringLiteral("logfilename"), QStringLiteral("jx.log"));
}

QString JXEnv::getLogFile()
{
    return m_userDataFolder + QLatin1Char('/') + getLogFileName();
}

int JXEnv::getDebugLevel()
{
    // The default 2 keeps warnings and criticals only; a value that does not parse gives 0, which
    // keeps every line.
    return int(toNumber(getValue(QStringLiteral("debug"), QStringLiteral("2"))));
}

QString JXEnv::getLanguage()
{
    const QString language = getValue(QStringLiteral("language"), QStringLiteral("xxx"));
    // "xxx" marks the language as not set and hands over to the system locale.
    return language == QLatin1String("xxx") ? getSysLanguage() : language;
}

void JXEnv::setLanguage(const QString& language)
{
    setValue(QStringLiteral("language"), language);
}

QString JXEnv::getSysLanguage() const
{
    const QLocale locale = QLocale::system();
    switch (locale.language()) {
    case QLocale::Chinese:
        // Chinese with the China territory maps to CHI; every other Chinese locale maps to ZHO.
        return locale.country() == QLocale::China ? QStringLiteral("CHI") : QStringLiteral("ZHO");
    case QLocale::Czech: return QStringLiteral("CZE");
    case QLocale::Danish: return QStringLiteral("DAN");
    case QLocale::Dutch: return QStringLiteral("DUT");
    case QLocale::Finnish: return QStringLiteral("FIN");
    case QLocale::French: return QStringLiteral("FRA");
    case QLocale::German: return QStringLiteral("GER");
    case QLocale::Hebrew: return QStringLiteral("HEB");
    case QLocale::Hungarian: return QStringLiteral("HUN");
    case QLocale::Italian: return QStringLiteral("ITA");
    case QLocale::Japanese: return QStringLiteral("JPN");
    case QLocale::Korean: return QStringLiteral("KOR");
    case QLocale::NorwegianBokmal:
    case QLocale::NorwegianNynorsk: return QStringLiteral("NOR");
    case QLocale::Polish: return QStringLiteral("POL");
    case QLocale::Portuguese: return QStringLiteral("POR");
    case QLocale::Spanish: return QStringLiteral("SPA");
    case QLocale::Swedish: return QStringLiteral("SWE");
    default: return QStringLiteral("ENG");
    }
}

QPoint JXEnv::getLastWinPos()
{
    // Stored as y,x: "120,40" gives QPoint(40, 120). A value with one part gives (0, 0), and parts
    // after the second are ignored.
    const QStringList parts = getValue(QStringLiteral("lastWinPos"), QStringLiteral("0,0")).split(QLatin1Char(','));
    if (parts.size() < 2)
        return QPoint(0, 0);
    // Stored vertical first.
    return QPoint(int(toNumber(parts.at(1))), int(toNumber(parts.at(0))));
}

void JXEnv::setLastWinPos(const QPoint& position)
{
    setValue(QStringLiteral("lastWinPos"), QString::number(position.y()) + QLatin1Char(',') + QString::number(position.x()));
}

bool JXEnv::releaseForTest(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return true;
    return toNumber(parts.at(3)) % 2 != 0;
}

QString JXEnv::getHomelink()
{
    const QString builtIn = releaseForTest(getVersion()) ? deploymentValue("JX_BETA_HOMELINK", JX_BETA_HOMELINK)
                                                         : deploymentValue("JX_RELEASE_HOMELINK", JX_RELEASE_HOMELINK);
    // A homelink key in the settings wins over both built-in addresses.
    return getValue(QStringLiteral("homelink"), builtIn);
}

QString JXEnv::getCheckUpdateUrl()
{
    return getValue(QStringLiteral("urlcheckupdate"), getCheckUpdateUrl(releaseForTest(getVersion())));
}

QString JXEnv::getCheckUpdateUrl(bool beta) const
{
    return beta ? deploymentValue("JX_BETA_UPDATE_URL", JX_BETA_UPDATE_URL)
                : deploymentValue("JX_RELEASE_UPDATE_URL", JX_RELEASE_UPDATE_URL);
}

int JXEnv::getFileDiffTimeTolerance()
{
    return int(toNumber(getValue(QStringLiteral("filedifftimetolerance"), QStringLiteral("10"))));
}

QString JXEnv::getUploadFilename()
{
    return getValue(QStringLiteral("uploadfile"), QStringLiteral("up.zip"));
}

void JXEnv::initjxlog(const QString& name)
{
    const bool defaultLog = name.isEmpty();
    const QString path = defaultLog ? getLogFile() : m_userDataFolder + QLatin1Char('/') + name;

    // At or above the size limit the default log is copied over the old-log file and then removed;
    // a log with its own name is simply removed. A missing file has size 0, so it only matters
    // when the limit is 0.
    if (QFileInfo(path).size() >= getMaxLogSize()) {
        if (defaultLog) {
            const QString old = getOldLogFile();
            QFile::remove(old);
            // The old log is only kept for reading; the new one starts either way.
            static_cast<void>(JXUtility::copyFile(path, old, true, 10, 5));
        }
        QFile::remove(path);
    }

    // Switched under the log lock, so appendLog on another thread never writes into a
    // half-switched file.
    QMutexLocker lock(&m_logMutex);
    m_logFile.close();
    m_logFile.setFileName(path);
    // Append keeps the earlier lines of a log under the limit; if opening fails the file stays
    // closed and appendLog drops every line.
    m_logFile.open(QIODevice::Append | QIODevice::Text);
}

void JXEnv::appendLog(QtMsgType type, QString& line)
{
    // Encoded before the lock is taken, keeping the locked part to the write itself.
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&m_logMutex);
    if (!m_logFile.isOpen())
        return;
    m_logFile.write(bytes);
    // Debug lines stay buffered; warnings, criticals and every line once exit has begun are
    // flushed at once.
    if ((type != QtDebugMsg && type != QtInfoMsg) || s_exiting.load())
        m_logFile.flush();
}

QString JXEnv::getDVDDrive()
{
    // Only removable drives with the cd9660 file system are searched, and the first with maps.xml
    // at its root is returned.
    for (const QString& drive : JXDriveInfo::getRemovebleDrives(QStringLiteral("cd9660"))) {
        if (QFileInfo::exists(drive + QStringLiteral("/maps.xml")))
            return drive;
    }
    return QString();
}

bool JXEnv::getDVDInfo()
{
    const QString drive = getDVDDrive();
    return !drive.isEmpty() && QFileInfo::exists(drive + QStringLiteral("/maps.xml"));
}

bool JXEnv::isVectorMapDVD()
{
    const QString drive = getDVDDrive();
    if (drive.isEmpty())
        return false;
    QFile file(drive + QStringLiteral("/maps.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray content = file.readAll();
    // Content after the first NUL byte is ignored, so a zero-padded file is searched only up to
    // the padding.
    const int end = content.indexOf('\0');
    if (end >= 0)
        content.truncate(end);
    return content.contains("vectormap");
}

bool JXEnv::isSessionValid(const QString& reply) const
{
    // Any reply holding that text counts as a session that is no longer valid.
    return !reply.contains(QLatin1String("Please Login!"));
}

namespace {

// Copies the non-empty values of keys from the group "Update" of the INI file at path into the model's group of the
// settings file; false when there was nothing to copy.
[[nodiscard]] bool copyModelKeys(const QString& settingsPath, const QString& model, const QString& path,
                                 const QStringList& keys)
{
    // An empty model or a missing source gives false without writing anything.
    if (model.isEmpty() || !QFileInfo::exists(path))
        return false;
    QStringList values;
    {
        // The source is read completely and closed before the settings file is opened for writing.
        QSettings source(path, QSettings::IniFormat);
        source.beginGroup(QStringLiteral("Update"));
        for (const QString& key : keys)
            values.append(JXUtility::settingText(source.value(key, QString())));
    }
    bool copied = false;
    QSettings settings(settingsPath, QSettings::IniFormat);
    settings.beginGroup(model);
    for (int i = 0; i < keys.size(); ++i) {
        // Empty values are skipped, so they never blank out a value already stored for the model.
        if (values.at(i).isEmpty())
            continue;
        settings.setValue(keys.at(i), values.at(i));
        copied = true;
    }
    settings.endGroup();
    return copied;
}

} // namespace

void JXEnv::updateDeviceJXInfo(const QString& model, const QString& path)
{
    // modifyForceUpdateInfo runs only when at least one key was written, and only if the daemon
    // has a client.
    if (!copyModelKeys(getJXSettingPath(), model, path, {QStringLiteral("MinJXVer")}))
        return;
    // The settings are written before the client reads them again.
    if (JXClient* client = JXDaemon::getInstance()->getClient())
        client->modifyForceUpdateInfo(this);
}

void JXEnv::updateDeviceInfo(const QString& model, const QString& path)
{
    if (!copyModelKeys(getJXSettingPath(), model, path,
                       {QStringLiteral("MinImgVer"), QStringLiteral("MinIapVer"), QStringLiteral("MinApVer")}))
        return;
    if (JXClient* client = JXDaemon::getInstance()->getClient())
        client->modifyForceUpdateInfo(this);
}
