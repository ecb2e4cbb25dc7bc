/*
 * Decides at construction where the program's resources lie and prints that folder to stdout. The
 * getters return it or fixed paths. A non-empty JX_RESOURCE_DIR wins; otherwise a "resources"
 * folder beside the executable is used.
 */
#include "system/jxmacenv.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// The executable's own folder, read from /proc so that it works before (and
// without) a QCoreApplication.
QString executableFolder()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    // Where the /proc link cannot be read, the target is empty and so is the folder returned.
    const QString target = exe.symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

}  // namespace

JXMacEnv::JXMacEnv()
{
    const QByteArray configured = qgetenv("JX_RESOURCE_DIR");
    if (!configured.isEmpty()) {
        m_resourceDir = QString::fromLocal8Bit(configured);
    } else {
        const QString folder = executableFolder();
        // On failure m_resourceDir stays empty, so getResourceDir returns an empty string.
        if (folder.isEmpty())
            fprintf(stderr, "unable to get resource directoy\n");
        else
            m_resourceDir = folder + QStringLiteral("/resources");
    }
    fprintf(stdout, "resource dir=%s\n", m_resourceDir.toLocal8Bit().constData());
}

JXMacEnv::~JXMacEnv() = default;

QString JXMacEnv::getResourceDir()
{
    return m_resourceDir;
}

QString JXMacEnv::getUserFolder()
{
    return QDir::homePath() + QStringLiteral("/Jaxmere");
}

QString JXMacEnv::getPathSeparator()
{
    return QStringLiteral("/");
}
