#include "device/jxclient.h"

#include <QSettings>

#include "gal/libgal.h"
#include "jxenv.h"
#include "jxlog.h"
#include "jxutility.h"

// ---- Settings and versions -------------------------------------------------------------------------------------

QString JXClient::getValue(QString key, QString defaultValue)
{
    QString model;
    if (!getName(model))
        return defaultValue;
    QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
    settings.beginGroup(model);
    return JXUtility::settingText(settings.value(key, defaultValue));
}

bool JXClient::isDontCheckUploaded()
{
    return getValue(QStringLiteral("dontcheckuploaded"), QStringLiteral("0")) != QLatin1String("0");
}

bool JXClient::isSupportImportPSFLanguageFilter()
{
    return getValue(QStringLiteral("psflanguagefilter"), QStringLiteral("1")) != QLatin1String("0");
}

QString JXClient::getRequiredJX()
{
    QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
    QString model;
    static_cast<void>(getName(model)); // checked below: an empty model has no settings group
    if (model.isEmpty())
        return QString();
    settings.beginGroup(model);
    return JXUtility::settingText(settings.value(QStringLiteral("MinJXVer"), QString()));
}

void JXClient::getVersions(QStringList& list)
{
    QString os;
    // A failed read leaves what it could read (a version without its boot loader part) or nothing, which is left out.
    static_cast<void>(getOS(os));
    if (!os.isEmpty())
        list.append(os);
    QString ap;
    static_cast<void>(getAP(ap)); // an unknown version is left out
    if (!ap.isEmpty())
        list.append(ap);
}

void JXClient::modifyForceUpdateInfo(JXEnv* env)
{
    QString model;
    QString bootLoader;
    if (!getName(model) || !getBootloader(bootLoader))
        return;
    QString total;
    QString ap;
    static_cast<void>(getTotal(total)); // an unknown version differs from every other: the part is updated
    static_cast<void>(getAP(ap));       // an unknown version differs from every other: the part is updated

    QString minImage;
    QString minIap;
    QString minAp;
    {
        QSettings settings(env->getJXSettingPath(), QSettings::IniFormat);
        settings.beginGroup(model);
        minImage = JXUtility::settingText(settings.value(QStringLiteral("MinImgVer"), QString()));
        minIap = JXUtility::settingText(settings.value(QStringLiteral("MinIapVer"), QString()));
        minAp = JXUtility::settingText(settings.value(QStringLiteral("MinApVer"), QString()));
    }

    // Device versions compare as plain text.
    if (!minImage.isEmpty() && total < minImage)
        env->setForceDeviceUpdate(true);
    else if (!minIap.isEmpty() && !bootLoader.isEmpty() && bootLoader < minIap)
        env->setForceDeviceUpdate(true);
    else if (!minAp.isEmpty() && !ap.isEmpty() && ap < minAp)
        env->setForceDeviceUpdate(true);

    // The companion version compares part by part as numbers.
    const QString required = getRequiredJX();
    const QString current = env->getVersion();
    if (required.isEmpty() || current.isEmpty())
        return;
    const QStringList requiredParts = required.split(QLatin1Char('.'));
    const QStringList currentParts = current.split(QLatin1Char('.'));
    if (requiredParts.size() != currentParts.size())
        return;
    for (int i = 0; i < requiredParts.size(); ++i) {
        const int requiredPart = requiredParts.at(i).toInt();
        const int currentPart = currentParts.at(i).toInt();
        if (requiredPart > currentPart) {
            env->setForceJXUpdate(true);
            return;
        }
        if (requiredPart < currentPart)
            return;
    }
}

QString JXClient::getCapability()
{
    QString model;
    static_cast<void>(getName(model)); // an empty model gets no capability from the library, which is checked below
    const QByteArray ascii = model.toLatin1();
    ProjSwCapabilityRecord record = {};
    if (ProjSwCapability(ascii.constData(), &record) == 0 || !record.capability) {
        JX_CRITICAL << "call ProjSwCapability failed";
        return QString();
    }
    return QString::fromLatin1(record.capability);
}
