/*
 * Unmounts a block device's file system and ejects or powers off its drive by calling the UDisks2
 * service on the system D-Bus. Each public method first turns the kernel block name into a UDisks2
 * object path with blockObjectPath. It then makes blocking calls through call(), which logs an
 * error reply and returns false. property() wraps org.freedesktop.DBus.Properties.Get, and
 * ejectDrive chains such reads: the block's Drive, then the drive's Ejectable and CanPowerOff
 * flags, and finally Eject or PowerOff.
 */
#include "jxlinuxudisks.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

#include "jxlog.h"

namespace {

const char* const kService = "org.freedesktop.UDisks2";
// Each call waits up to a minute for its reply.
const int kCallTimeoutMs = 60000;

// UDisks2 names a block device's object after the kernel name, with every
// character other than a letter, digit or underscore written as _hh.
QString blockObjectPath(const QString& blockName)
{
    QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
    const QByteArray name = blockName.toUtf8();
    for (const char c : name) {
        // Bytes are tested, not characters, so a non-ASCII name is escaped byte by byte from its
        // UTF-8 form.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // The quint8 cast keeps a high byte positive, so it prints as two hex digits; for example
        // "dm-0" becomes "dm_2d0", and "sdb1" stays as it is.
        path += plain ? QString(QLatin1Char(c)) : QStringLiteral("_%1").arg(quint8(c), 2, 16, QLatin1Char('0'));
    }
    return path;
}

[[nodiscard]] bool call(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments, QDBusMessage* reply = nullptr)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kService), path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage answer = QDBusConnection::systemBus().call(message, QDBus::Block, kCallTimeoutMs);
    // On an error reply the reply argument is left untouched.
    if (answer.type() == QDBusMessage::ErrorMessage) {
        JX_CRITICAL << interface + QLatin1Char('.') + method << "on" << path << "failed:" << answer.errorName()
                    << answer.errorMessage();
        return false;
    }
    if (reply)
        *reply = answer;
    return true;
}

QVariant property(const QString& path, const QString& interface, const QString& name)
{
    QDBusMessage reply;
    // The Get call fails, or its reply has no arguments; either way an invalid QVariant is
    // returned, which reads as false or as an empty path for the callers.
    if (!call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name},
              &reply) ||
        reply.arguments().isEmpty())
        return QVariant();
    // Get answers with a variant wrapped in QDBusVariant, which is unwrapped here.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

} // namespace

bool JXLinuxUDisks::isAvailable()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString service = QLatin1String(kService);
    // A service that is activatable but not yet running counts, because the bus starts it on the
    // first call.
    return bus.interface()->isServiceRegistered(service).value() ||
           bus.interface()->activatableServiceNames().value().contains(service);
}

bool JXLinuxUDisks::unmount(const QString& blockName)
{
    QVariantMap options;
    // A forced unmount goes ahead even while files on the volume are open.
    options.insert(QStringLiteral("force"), true);
    return call(blockObjectPath(blockName), QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                QStringLiteral("Unmount"), {options});
}

bool JXLinuxUDisks::ejectDrive(const QString& blockName)
{
    const QString drivePath =
        property(blockObjectPath(blockName), QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive"))
            .value<QDBusObjectPath>()
            .path();
    // An empty path means the property read failed; "/" means the block device has no drive
    // object.
    if (drivePath.isEmpty() || drivePath == QLatin1String("/")) {
        JX_CRITICAL << "no drive for" << blockName;
        return false;
    }
    const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
    const bool ejectable = property(drivePath, driveInterface, QStringLiteral("Ejectable")).toBool();
    const bool canPowerOff = property(drivePath, driveInterface, QStringLiteral("CanPowerOff")).toBool();
    // If neither flag can be read, both read false and this fails too.
    if (!ejectable && !canPowerOff) {
        JX_CRITICAL << "the drive of" << blockName << "can be neither ejected nor powered off";
        return false;
    }
    // Eject is preferred whenever the drive is ejectable; both methods take one empty options map.
    return call(drivePath, driveInterface, ejectable ? QStringLiteral("Eject") : QStringLiteral("PowerOff"),
                {QVariantMap()});
}
