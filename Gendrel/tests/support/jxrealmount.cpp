#include "jxrealmount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/mount.h>
#include <unistd.h>

#include "system/jxoperatingsystem.h"

namespace {

// The kernel's own mount table, whatever tree the operating-system layer reads.
bool isMountedNow(const QString& mountPoint)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QFile::encodeName(mountPoint).replace(" ", "\\040");
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields.at(4) == wanted)
            return true;
    }
    return false;
}

bool run(const QString& program, const QStringList& arguments, const QString& logFile = QString())
{
    QProcess process;
    if (logFile.isEmpty()) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        // A daemon keeps these open: a pipe that nobody reads would stall it.
        process.setStandardOutputFile(logFile, QIODevice::Append);
        process.setStandardErrorFile(logFile, QIODevice::Append);
    }
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// On the PATH, or in the system folders a non-login PATH may lack.
QString findTool(const QString& name)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

} // namespace

JXRealMount::~JXRealMount()
{
    if (m_mountPoint.isEmpty())
        return;
    // fusermount lets the FAT daemon write its image out and end; when something still holds the mount, it is
    // detached all the same.
    if (m_fuse && run(QStringLiteral("fusermount"), {QStringLiteral("-u"), m_mountPoint}))
        return;
    ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
}

bool JXRealMount::isPossible()
{
    return ::geteuid() == 0;
}

bool JXRealMount::mount(const QStringList& arguments, const QString& mountPoint)
{
    if (!isPossible() || !m_mountPoint.isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("mount"), arguments + QStringList(mountPoint));
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    m_mountPoint = mountPoint;
    return true;
}

bool JXRealMount::mountTmpfs(const QString& mountPoint, const QString& size)
{
    return mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=") + size,
                  QStringLiteral("tmpfs")},
                 mountPoint);
}

bool JXRealMount::mountExt2Image(const QString& image, qint64 sizeBytes, int reservedPercent, const QString& mountPoint)
{
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(sizeBytes))
        return false;
    file.close();
    QProcess format;
    format.start(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                                            QString::number(reservedPercent), image});
    if (!format.waitForFinished(30000) || format.exitStatus() != QProcess::NormalExit || format.exitCode() != 0)
        return false;
    return mount({QStringLiteral("-o"), QStringLiteral("loop"), image}, mountPoint);
}

bool JXRealMount::isFatPossible()
{
    if (!isPossible() || ::access("/dev/fuse", R_OK | W_OK) != 0)
        return false;
    for (const char* tool : {"fusefat", "mkfs.fat", "fusermount"}) {
        if (findTool(QLatin1String(tool)).isEmpty())
            return false;
    }
    return true;
}

bool JXRealMount::mountFatImage(const QString& image, qint64 sizeBytes, int fatBits, int clusterBytes,
                                const QString& mountPoint)
{
    if (!isFatPossible() || !m_mountPoint.isEmpty() || clusterBytes < 512 || clusterBytes % 512 != 0)
        return false;
    // The daemon works from "/": every path it gets is absolute.
    const QString imagePath = QFileInfo(image).absoluteFilePath();
    const QString point = QDir::cleanPath(QFileInfo(mountPoint).absoluteFilePath());
    QFile file(imagePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(sizeBytes))
        return false;
    file.close();
    const QString mkfs = findTool(QStringLiteral("mkfs.fat"));
    const QString log = imagePath + QLatin1String(".log");
    if (!run(mkfs, {QStringLiteral("-F"), QString::number(fatBits), QStringLiteral("-S"), QStringLiteral("512"),
                    QStringLiteral("-s"), QString::number(clusterBytes / 512), imagePath},
             log))
        return false;
    // No kernel caching of names or attributes: FAT finds a name whatever its case, and a name cached under one
    // case would outlive the file removed under another.
    if (!run(QStringLiteral("fusefat"),
             {QStringLiteral("-o"), QStringLiteral("rw+,big_writes,entry_timeout=0,negative_timeout=0,attr_timeout=0"),
              imagePath, point},
             log))
        return false;
    m_mountPoint = point;
    m_fuse = true;
    // The daemon mounts before it returns; the bound only keeps a broken one from hanging the test.
    QDeadlineTimer deadline(10000);
    while (!isMountedNow(point)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

bool isMountListed(const QString& mountPoint)
{
    QVector<JXMountEntry> mounts;
    // An unreadable table finds no mount, which the caller reports.
    static_cast<void>(JXOperatingSystem::instance()->mountedVolumes(mounts));
    for (const JXMountEntry& entry : mounts)
        if (entry.mountPoint == mountPoint)
            return true;
    return false;
}
