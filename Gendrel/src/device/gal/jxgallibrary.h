#ifndef JXGALLIBRARY_H
#define JXGALLIBRARY_H

#include <QByteArray>
#include <QFile>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

#include "device/volume/jxdevicevolume.h"
#include "gal/libgal.h"
#include "jxlog.h"

// Texts as the closed-library devices hand them to the device library.
namespace JXGalLibrary {

// The separator the library wants between a drive path and its own names.
inline QString separator()
{
    char text[8] = "/";
    static_cast<void>(SetPathDirect(text)); // refuses only a null buffer; "/" stays otherwise
    text[sizeof text - 1] = '\0';
    return QString::fromLatin1(text);
}

// A name or path for one of the library's 256-byte buffers; empty, logged, when it does not fit, since the library
// would cut it.
inline QByteArray text(const QString& text)
{
    const QByteArray bytes = QFile::encodeName(text);
    if (bytes.size() >= GAL_PATH_SIZE) {
        JX_WARNING << "too long for the device library:" << text;
        return QByteArray();
    }
    return bytes;
}

// The library's work on one client's device. The library is given the drive's path and works there on its own, and
// the device at that path may be another one by its next call; so every call goes through run(), which confirms the
// client's checked volume at the path first and names it as the library's home, and within which the library's
// volumes reach that checked root (JXDeviceVolume::PathUse::Step). Runs on the client thread.
class Use
{
public:
    // volume: the client's own, checked just now (JXClient::ownVolume); null gives a use whose every call fails.
    explicit Use(std::unique_ptr<JXDeviceVolume> volume) : m_volume(std::move(volume))
    {
        if (m_volume)
            m_use = std::make_unique<JXDeviceVolume::PathUse>(*m_volume);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    explicit operator bool() const { return m_use && *m_use; }
    // The drive as the library takes it, its separator appended.
    QString home() const { return m_volume ? m_volume->root() + separator() : QString(); }

    // The library's answer to call, or 0 (its failure) when the device checked is no longer at the drive. The home
    // path is the library's process-wide state: it is named again for each call, under one lock for all clients.
    template<typename Call>
    int run(Call&& call) const
    {
        if (!*this)
            return 0;
        QMutexLocker lock(&libraryMutex());
        const JXDeviceVolume::PathUse::Step step(*m_use);
        if (!step)
            return 0;
        const QByteArray path = text(home());
        if (path.isEmpty() || !SetHomePath(path.constData())) {
            JX_WARNING << "SetHomePath failed for" << m_volume->root();
            return 0;
        }
        return call() ? 1 : 0;
    }

    // Every call so far reached the device checked, and it is at the drive still: asked before an operation answers
    // true, as a refused call looks to the caller like one that found nothing.
    [[nodiscard]] bool reachedOnlyItsDevice() const { return *this && m_use->reachedOnlyItsDevice(); }

private:
    static QRecursiveMutex& libraryMutex()
    {
        static QRecursiveMutex* const mutex = new QRecursiveMutex; // never destroyed: a client may outlive statics
        return *mutex;
    }

    std::unique_ptr<JXDeviceVolume> m_volume;
    // Ends before the volume it names.
    std::unique_ptr<JXDeviceVolume::PathUse> m_use;
};

} // namespace JXGalLibrary

#endif
