#include "device/volume/jxfsdeviceservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/jxdevicejobs.h"
#include "device/volume/jxdevicevolume_p.h"
#include "jxlog.h"
#include "jxutility.h"

namespace {

const char kUuidGroup[] = "UUID";
const char kMarkLine[] = "JX=1";
const QString kMarkKey = QStringLiteral("UUID/JX");
// The length of a UUID that tells a device from every other.
const int kFullUuidLength = 16;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Control bytes show a file that is no description file: it is read, but not marked.
bool isText(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const uchar byte = uchar(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F)
            return false;
    }
    return true;
}

// Where the mark goes: after the last key line (or the header) of the last group "UUID".
struct MarkPlace
{
    int insertAt = -1;    // the offset; -1: there is no such group
    QByteArray insertEnd; // the line end of the line before insertAt; empty when it is the last, unended line
};

MarkPlace findMarkPlace(const QByteArray& text)
{
    MarkPlace place;
    bool inGroup = false;
    // A byte-order mark is no part of the first line: the INI reader skips it too.
    for (int start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0; start < text.size();) {
        const int newline = text.indexOf('\n', start);
        const int next = newline < 0 ? text.size() : newline + 1;
        int end = newline < 0 ? text.size() : newline;
        if (end > start && text.at(end - 1) == '\r')
            --end;
        const QByteArray line = text.mid(start, end - start).trimmed();
        const QByteArray lineEnd = text.mid(end, next - end);
        start = next;
        if (line.startsWith('[')) {
            const int close = line.indexOf(']');
            inGroup = close > 0 && line.mid(1, close - 1).trimmed() == kUuidGroup;
        } else if (!inGroup || line.startsWith(';') || line.indexOf('=') <= 0) {
            continue;
        }
        if (inGroup) {
            place.insertAt = next;
            place.insertEnd = lineEnd;
        }
    }
    return place;
}

// What the INI reader, the one the drivers read the file with, makes of the text: every key ("UUID/UUID") with its
// value. Lines it cannot read are skipped, as the drivers skip them.
[[nodiscard]] bool readIni(const QByteArray& text, QVariantMap& values)
{
    // Read from a private copy: the reader takes a path, and the one on the volume could be replaced meanwhile.
    QTemporaryFile copy(QDir::tempPath() + QLatin1String("/jxdescription-XXXXXX.ini"));
    if (!copy.open() || copy.write(text) != text.size() || !copy.flush()) {
        JX_WARNING << "cannot copy the description file for reading:" << copy.errorString();
        return false;
    }
    const QSettings settings(copy.fileName(), QSettings::IniFormat);
    // Every section parsed at once: QSettings parses a section only when one of its keys is asked for, and misses it
    // when a sub-group's section sorts between the two ("[OS\1]" hides [OS] Version).
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return true;
}

// The text with the mark added as one more line of the group "UUID" (made at the end when there is none), every
// other byte as it was. New line ends are the file's own.
QByteArray withMark(const QByteArray& text, const MarkPlace& place)
{
    const QByteArray lineEnd = text.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    if (place.insertAt >= 0 && !place.insertEnd.isEmpty())
        return text.left(place.insertAt) + kMarkLine + place.insertEnd + text.mid(place.insertAt);
    const QByteArray added =
        place.insertAt >= 0 ? QByteArray(kMarkLine) : QByteArray("[") + kUuidGroup + "]" + lineEnd + kMarkLine;
    // A file that ends without a line end keeps ending so.
    if (!text.isEmpty() && !text.endsWith('\n'))
        return text + lineEnd + added;
    return text + added + lineEnd;
}

// The folder of a description file, open and never through a link; -1, logged, otherwise.
[[nodiscard]] int openDescriptionFolder(const QString& descriptionFile)
{
    const int folder = JXVolumeIo::openFolder(QFileInfo(descriptionFile).absolutePath(), O_RDONLY | O_NOFOLLOW);
    if (folder < 0)
        JX_WARNING << "cannot open the folder of the description file" << descriptionFile << ":"
                   << qUtf8Printable(errorText(errno));
    return folder;
}

// Reads the file through its folder, never through a link, and no more than a description file can hold. Every read
// of a description file comes here: the search's, the note of what a volume is, a client's check of its device, a
// family's read of its versions. A file missing is looked for once more: on a FUSE volume a mark renamed over it leaves
// a moment where it is gone, and that moment says nothing about the device.
[[nodiscard]] bool readDescription(int folder, const QString& path, QByteArray& text, mode_t& mode)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    int fd = JXVolumeIo::retryOpenAt(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        fd = JXVolumeIo::retryOpenAt(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        JX_WARNING << "cannot read the description file" << path << ":" << qUtf8Printable(errorText(errno));
        return false;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        JX_WARNING << "cannot read the description file" << path << ":" << qUtf8Printable(errorText(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        JX_CRITICAL << "the description file" << path << "is no file; not read";
        return false;
    }
    if (info.st_size > JXFSDeviceService::kMaxDescriptionSize) {
        JX_CRITICAL << "the description file" << path << "has" << qint64(info.st_size) << "bytes, more than"
                    << JXFSDeviceService::kMaxDescriptionSize << "; not read";
        return false;
    }
    // One byte more than allowed shows a file that grew meanwhile.
    text.resize(int(JXFSDeviceService::kMaxDescriptionSize + 1));
    const qint64 got = JXVolumeIo::readAt(fd, text.data(), text.size(), 0);
    if (got < 0) {
        JX_WARNING << "cannot read the description file" << path << ":" << qUtf8Printable(errorText(errno));
        return false;
    }
    text.resize(int(got));
    if (text.size() > JXFSDeviceService::kMaxDescriptionSize) {
        JX_CRITICAL << "the description file" << path << "grew past" << JXFSDeviceService::kMaxDescriptionSize
                    << "bytes while it was read; not read";
        return false;
    }
    mode = info.st_mode & 0777;
    return true;
}

// Puts the text in place of the file, which must still hold was: written beside it under a hidden name, flushed,
// renamed over it, and the folder flushed. A failure, or a file that changed meanwhile, leaves the file as it is and
// takes the new one away.
[[nodiscard]] bool replaceDescription(int folder, const QString& path, const QByteArray& was, const QByteArray& text,
                                      mode_t mode)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const QByteArray part = "." + name + ".jxmark";
    // A leftover of an earlier attempt that stopped half way.
    static_cast<void>(JXVolumeIo::unlinkAt(folder, part.constData())); // none there is what is wanted
    const int fd = JXVolumeIo::retryOpenAt(folder, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) {
        JX_WARNING << "cannot mark the description file" << path << ":" << qUtf8Printable(errorText(errno));
        return false;
    }
    QString reason;
    if (!JXVolumeIo::writeAll(fd, text.constData(), text.size()))
        reason = errorText(errno);
    // The bytes must be on the volume before the name points at them.
    if (reason.isEmpty() && JXVolumeIo::flush(fd) != 0)
        reason = errorText(errno);
    if (::close(fd) != 0 && reason.isEmpty())
        reason = errorText(errno);
    // The flush can take seconds on a slow device: a file rewritten meanwhile keeps what was written to it.
    QByteArray now;
    mode_t nowMode = 0;
    if (reason.isEmpty() && (!readDescription(folder, path, now, nowMode) || now != was))
        reason = QStringLiteral("it changed while the mark was written");
    if (reason.isEmpty() && JXVolumeIo::renameAt(folder, part.constData(), folder, name.constData()) != 0)
        reason = errorText(errno);
    if (!reason.isEmpty()) {
        static_cast<void>(JXVolumeIo::unlinkAt(folder, part.constData())); // a copy left is cleared by the next mark
        JX_WARNING << "cannot mark the description file" << path << ":" << qUtf8Printable(reason);
        return false;
    }
    // Some file systems cannot flush a folder; their entries went with the file.
    if (!JXVolumeIo::syncFolder(folder))
        JX_WARNING << "flushing the folder of" << path << ":" << qUtf8Printable(errorText(errno));
    return true;
}

// The file's text with the mark added, when it is missing and the file reads as before with nothing but the mark
// added (a line ending in a backslash, say, would take the mark line into its value); empty otherwise.
QByteArray markedText(const QString& descriptionFile, const QByteArray& text, const QVariantMap& values)
{
    if (values.value(kMarkKey).toString() == QLatin1String("1"))
        return QByteArray();
    if (!isText(text)) {
        JX_DEBUG << "not marking" << descriptionFile << ": it is not a text file";
        return QByteArray();
    }
    const QByteArray marked = withMark(text, findMarkPlace(text));
    // A marked file that the next read would refuse would make the device unrecognisable.
    if (marked.size() > JXFSDeviceService::kMaxDescriptionSize) {
        JX_DEBUG << "not marking" << descriptionFile << ": marked it would be larger than"
                 << JXFSDeviceService::kMaxDescriptionSize << "bytes";
        return QByteArray();
    }
    QVariantMap expected = values;
    expected.insert(kMarkKey, QStringLiteral("1"));
    QVariantMap markedValues;
    if (!readIni(marked, markedValues) || markedValues != expected) {
        JX_DEBUG << "not marking" << descriptionFile << ": the mark line would change what it says";
        return QByteArray();
    }
    return marked;
}

// Puts the marked text in place of the file in the folder held open, unless the file changed since it was read (the
// next scan marks it then), and reads it back. Runs on a marking thread: the flushes can take seconds on a slow
// device.
void markDescription(int folder, const QString& descriptionFile, const QByteArray& text, const QByteArray& marked)
{
    QByteArray now;
    mode_t mode = 0;
    if (!readDescription(folder, descriptionFile, now, mode))
        return;
    if (now != text) {
        JX_DEBUG << "not marking" << descriptionFile << ": it changed since it was read";
        return;
    }
    if (!replaceDescription(folder, descriptionFile, text, marked, mode))
        return;
    QByteArray readBack;
    if (!readDescription(folder, descriptionFile, readBack, mode) || readBack != marked)
        JX_WARNING << "the marked description file" << descriptionFile << "does not read back as written";
}

QString markKey(const QString& descriptionFile)
{
    return QStringLiteral("mark:") + descriptionFile;
}

// Takes the folder and closes it. One job per description file at a time: a file already being marked is not marked
// twice. A mark stopped half way (the program ended during its flush) leaves the file as it was and only its copy
// beside it, which the next mark of the file clears.
void startMark(int folder, const QString& descriptionFile, const QByteArray& text, const QByteArray& marked)
{
    const bool started = JXDeviceJobs::start(markKey(descriptionFile), [folder, descriptionFile, text, marked] {
        markDescription(folder, descriptionFile, text, marked);
        ::close(folder);
    });
    if (!started)
        ::close(folder);
}

} // namespace

namespace {

QString marksOf(const QString& drive)
{
    return markKey(drive.isEmpty() || drive.endsWith(QLatin1Char('/')) ? drive : drive + QLatin1Char('/'));
}

} // namespace

void JXFSDeviceService::waitForMarks(const QString& drive)
{
    JXDeviceJobs::wait(marksOf(drive));
}

bool JXFSDeviceService::waitForMarksUnlessStopped(const QString& drive)
{
    QThread* const self = QThread::currentThread();
    if (JXDeviceJobs::wait(marksOf(drive), -1, [self] { return self->isInterruptionRequested(); }))
        return true;
    JX_WARNING << "stopped while a description file on" << drive << "was being marked; nothing is written";
    return false;
}

bool JXFSDeviceService::readDescriptionValues(const QString& descriptionFile, QVariantMap& values)
{
    values.clear();
    const int folder = descriptionFile.isEmpty() ? -1 : openDescriptionFolder(descriptionFile);
    if (folder < 0)
        return false;
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    return readDescriptionValues(folder, descriptionFile, values);
}

bool JXFSDeviceService::readDescriptionValues(int folder, const QString& descriptionFile, QVariantMap& values)
{
    values.clear();
    QByteArray text;
    mode_t mode = 0;
    return folder >= 0 && readDescription(folder, descriptionFile, text, mode) && readIni(text, values);
}

bool JXFSDeviceService::readIniText(const QByteArray& text, QVariantMap& values)
{
    return readIni(text, values);
}

JXFSDeviceService::JXFSDeviceService(const QString& drive, const stRegDevInfo* row, const QString& descriptionFile)
    : m_drive(drive)
    , m_descriptionFile(descriptionFile)
{
    if (row)
        m_row = *row;
}

JXFSDeviceService* JXFSDeviceService::found(const QString& drive, const stRegDevInfo* row,
                                             const QString& descriptionFile)
{
    auto* service = new JXFSDeviceService(drive, row, descriptionFile);
    static_cast<void>(service->noteVolumeIdentity()); // logged there; a service that notes nothing reaches nothing
    return service;
}

bool JXFSDeviceService::uuidBelow(const JXDeviceVolume& volume, const QString& descriptionFile, QString& uuid)
{
    uuid.clear();
    if (descriptionFile.isEmpty())
        return false;
    const int folder = volume.openFolderAt(QFileInfo(descriptionFile).path(), false);
    if (folder < 0)
        return false;
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    QVariantMap values;
    if (!readDescriptionValues(folder, descriptionFile, values))
        return false;
    uuid = JXUtility::settingText(values.value(QStringLiteral("UUID/UUID")));
    return true;
}

bool JXFSDeviceService::uuidOf(const JXDeviceVolume& volume, QString& uuid) const
{
    uuid.clear();
    return m_descriptionFile.isEmpty() || uuidBelow(volume, m_descriptionFile, uuid);
}

bool JXFSDeviceService::describedAsFound(const JXDeviceVolume& volume, QString& uuid) const
{
    uuid.clear();
    QVariantMap found = m_descriptionValues;
    const QString foundUuid = JXUtility::settingText(found.value(QStringLiteral("UUID/UUID")));
    // A shorter one, as an empty one, may be what every device of a batch says.
    if (foundUuid.size() != kFullUuidLength || m_descriptionFile.isEmpty())
        return false;
    const int folder = volume.openFolderAt(QFileInfo(m_descriptionFile).path(), false);
    if (folder < 0)
        return false;
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    QVariantMap values;
    if (!readDescriptionValues(folder, m_descriptionFile, values))
        return false;
    uuid = JXUtility::settingText(values.value(QStringLiteral("UUID/UUID")));
    // The search may have read the file before its mark was written.
    found.remove(kMarkKey);
    values.remove(kMarkKey);
    return uuid == foundUuid && values == found;
}

bool JXFSDeviceService::noteVolumeIdentity()
{
    m_volumeIdentityNoted = false;
    m_searchedMount = JXDeviceVolume::Identity();
    // The root and the mount at the drive at one moment: a note whose root is one mount's and whose disk is another's
    // (a remount between two looks) would pin the client to a volume that never stood there.
    JXDeviceVolume::Identity identity;
    const int root = JXDeviceVolume::Identity::openTold(m_drive, identity);
    if (root < 0) {
        JX_WARNING << "the volume at" << m_drive << "cannot be told";
        return false;
    }
    const auto closeRoot = qScopeGuard([root] { ::close(root); });
    m_searchedMount = identity;
    // Read below the root just told, so that the UUID is this volume's, whatever comes at the drive's path meanwhile.
    if (!uuidOf(JXDeviceVolume(m_drive, root), identity.uuid)) {
        JX_WARNING << "the description file" << m_descriptionFile << "does not read; the device is not told";
        return false;
    }
    m_volumeIdentity = identity;
    m_volumeIdentityNoted = true;
    return true;
}

bool JXFSDeviceService::readDeviceUUID(QString& uuid)
{
    // On the window thread the UUID is the one the search read: the device is never asked there.
    if (JXDeviceVolume::onWindowThread()) {
        uuid = JXUtility::settingText(m_descriptionValues.value(QStringLiteral("UUID/UUID")));
        return !uuid.isEmpty();
    }
    return readDeviceUUID(m_descriptionFile, uuid);
}

bool JXFSDeviceService::readDeviceUUID(const QString& descriptionFile, QString& uuid)
{
    QVariantMap values;
    return readIdentity(descriptionFile, uuid, values, nullptr);
}

bool JXFSDeviceService::readIdentity(const QString& descriptionFile, QString& uuid, QVariantMap& values,
                                     std::function<void()>* mark)
{
    if (mark)
        *mark = nullptr;
    values.clear();
    if (descriptionFile.isEmpty())
        return false;
    uuid.clear();

    // Held open, so that the file is read from and replaced in the same folder, whatever happens to its path.
    const int folder = openDescriptionFolder(descriptionFile);
    if (folder < 0)
        return false;
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    QByteArray text;
    mode_t mode = 0;
    if (!readDescription(folder, descriptionFile, text, mode) || !readIni(text, values)) {
        values.clear();
        return false;
    }
    // A value with commas comes back as a list: it is one text in a description file.
    uuid = JXUtility::settingText(values.value(QStringLiteral("UUID/UUID")));
    // A missing mark is written on a thread of its own: its flush can take seconds.
    const QByteArray marked = markedText(descriptionFile, text, values);
    if (!marked.isEmpty()) {
        const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (held < 0) {
            JX_WARNING << "cannot mark the description file" << descriptionFile << ":" << qUtf8Printable(errorText(errno));
        } else if (!mark) {
            startMark(held, descriptionFile, text, marked);
        } else {
            // The folder stays open until the mark starts, or is closed with the last copy of a mark never started.
            const std::shared_ptr<int> heldFolder(new int(held), [](int* fd) {
                if (*fd >= 0)
                    ::close(*fd);
                delete fd;
            });
            *mark = [heldFolder, descriptionFile, text, marked] {
                const int fd = *heldFolder;
                *heldFolder = -1;
                if (fd >= 0)
                    startMark(fd, descriptionFile, text, marked);
            };
        }
    }
    return !uuid.isEmpty();
}
