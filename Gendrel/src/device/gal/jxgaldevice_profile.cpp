#include "device/gal/jxgaldevice.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QFile>

#include "device/volume/jxdevicevolume.h"
#include "device/share/jxsharepackage.h"
#include "gal/libgal.h"
#include "jxenv.h"
#include "jxgallibrary.h"
#include "jxlog.h"
#include "python/acquiregil.h"
#include "python/galapi.h"
#include "python/pqhelper.h"

namespace {

QString workingFile(const char* name)
{
    return JXEnv::getInstance()->getTmpFolder() + JXGalLibrary::separator() + QLatin1String(name);
}

// The profile as the library reads it, in a file the caller removes; empty when it cannot. Every read has a name of
// its own: QSettings parses a path again only when the file's size or time changed, and two profiles of one size
// written within a millisecond show neither, so a fixed name could answer the profile read before.
QString GAL_GetProfile(const JXGalLibrary::Use& library)
{
    const QString dir = library.home();
    static QAtomicInteger<quint64> serial;
    const QString path = JXEnv::getInstance()->getTmpFolder() + JXGalLibrary::separator() +
                         QStringLiteral("pfread-%1-%2.ini")
                             .arg(QCoreApplication::applicationPid())
                             .arg(serial.fetchAndAddRelaxed(1));
    QFile::remove(path);
    const QByteArray dirBytes = JXGalLibrary::text(dir);
    const QByteArray pathBytes = JXGalLibrary::text(path);
    if (dirBytes.isEmpty() || pathBytes.isEmpty())
        return QString();
    if (!library.run([&] { return GetProfile(dirBytes.constData(), pathBytes.constData()); }) ||
        !library.reachedOnlyItsDevice()) {
        JX_WARNING << "GetProfile failed for" << dir;
        QFile::remove(path);
        return QString();
    }
    return path;
}

bool onMainThread()
{
    return JXEnv::getInstance()->isMainThread();
}

// Calls a function of the script module with the interpreter held; true when it ran and answered true.
[[nodiscard]] bool callScript(const QString& function, const QVariantList& arguments)
{
    AcquireGIL gil(!onMainThread());
    JX_DEBUG << "GIL for" << function;
    const auto module = JXScriptModule::importModule(QStringLiteral("galapi"));
    if (!module) {
        JX_CRITICAL << "Failed import galapi";
        return false;
    }
    const QVariant result = module->call(function, arguments);
    return result.isValid() && result.toBool();
}

} // namespace

bool JXGalDevice::prepareUploadProfile(QString target)
{
    // Without a volume the library would be handed the separator alone, the root of the computer.
    const JXGalLibrary::Use library(ownVolume());
    if (!library) {
        JX_WARNING << "prepareUploadProfile: no volume";
        return false;
    }
    const QString ini = GAL_GetProfile(library);
    if (ini.isEmpty())
        return false;
    const bool made = callScript(QStringLiteral("CreateProfileXml"), {ini, target});
    QFile::remove(ini);
    return made;
}

bool JXGalDevice::saveProfile(QMap<QString, QString> profile)
{
    const QString ini = workingFile("pfwrite.ini");
    QFile::remove(ini);
    const QStringList keys = profile.keys();
    const QStringList values = profile.values();
    if (!callScript(QStringLiteral("CreateProfileIni"), {keys, values, ini})) {
        JX_CRITICAL << "CreateProfileIni failed";
        return false;
    }
    // The library writes the profile by the drive's path: this client's, its volume checked just now.
    const JXGalLibrary::Use library(ownVolume());
    if (!library) {
        JX_WARNING << "saveProfile: no volume";
        return false;
    }
    const QByteArray dirBytes = JXGalLibrary::text(library.home());
    const QByteArray iniBytes = JXGalLibrary::text(ini);
    if (dirBytes.isEmpty() || iniBytes.isEmpty())
        return false;
    if (!library.run([&] { return RefreshProfile(dirBytes.constData(), iniBytes.constData()); }) ||
        !library.reachedOnlyItsDevice()) {
        JX_CRITICAL << "RefreshProfile failed for" << library.home();
        return false;
    }
    return true;
}

bool JXGalDevice::setShareData(QString zipPath)
{
    QString drive;
    if (!getDrive(drive))
        return false;
    {
        AcquireGIL gil(!onMainThread());
        JX_DEBUG << "gal setShareData";
        if (PythonCppBridge* bridge = PythonCppBridge::getInstance())
            bridge->galWriteZip(drive, zipPath);
    }
    // The bridge writes nothing, so nothing reached the device: every file of the package is named as not stored.
    const QString folder = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/galshare");
    return JXSharePackage::importNone(zipPath, folder, QStringLiteral("this device family takes no shared data"));
}

QString JXGalDevice::libraryProfileFile(const JXGalLibrary::Use& library)
{
    return GAL_GetProfile(library);
}
