#include "gal/libgal.h"

#include <array>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "device/volume/jxdevicevolume.h"
#include "galformat.h"
#include "jxlog.h"

namespace {

struct RecordedText
{
    bool set = false;
    std::string text;
};

// Never destroyed, as the rest of the library's state below: an action let go at the program's end may still call
// the library after the statics have ended.
std::mutex& s_recordMutex = *new std::mutex;
RecordedText& s_modelName = *new RecordedText;
RecordedText& s_modelImage = *new RecordedText;
RecordedText& s_modelIap = *new RecordedText;

// The library's process-wide state: the last home path wins, as with the vendor's library.
std::mutex& s_stateMutex = *new std::mutex;
QString& s_home = *new QString;
int s_updateProfileResult = 0;
GalUpdateProfileWork s_updateProfileWork = nullptr;
void* s_updateProfileWorkContext = nullptr;
std::array<RecordedText, 3>& s_updateProfilePaths = *new std::array<RecordedText, 3>;
RecordedText& s_capability = *new RecordedText;

// A text from the caller: present and shorter than the 256-byte buffer it comes in.
[[nodiscard]] bool takeText(const char* text, QString& out)
{
    if (!text)
        return false;
    const size_t length = strnlen(text, GAL_PATH_SIZE);
    if (length >= size_t(GAL_PATH_SIZE)) {
        JX_WARNING << "libgal: a text of 256 bytes or more is refused";
        return false;
    }
    out = QString::fromLatin1(text, int(length));
    return true;
}

// A file name that stays in its folder.
[[nodiscard]] bool takeFileName(const char* text, QString& out)
{
    if (!takeText(text, out) || out.isEmpty() || out.contains(QLatin1Char('/')) || out.contains(QLatin1Char('\\'))
        || out == QLatin1String(".") || out == QLatin1String(".."))
        return false;
    return true;
}

// Each entry that works on the device passes here or rootOf. The vendor's library does its own file work on the path
// it was given, out of our sight: a client's drive is reached only within a step that confirmed the device there.
[[nodiscard]] bool home(QString& out)
{
    {
        std::lock_guard<std::mutex> lock(s_stateMutex);
        out = s_home;
    }
    return !out.isEmpty() && JXDeviceVolume::mayWorkByPath(out, "libgal");
}

QString folderOf(SearchWKTB search)
{
    return GalFormat::workoutFolder(search.mode, search.kind, search.variant);
}

// The stand-in's files are small; a larger one is not ours.
constexpr qint64 kLargestFile = 16 * 1024 * 1024;

// Regular files of one folder under the home path, by name, so indexes stay stable between calls. The home path is
// a device volume: a folder or file that is a link, or anything else than a plain file, is not the device's.
QStringList listFolder(const QString& folder)
{
    QString root;
    if (!home(root))
        return QStringList();
    const JXDeviceVolume volume(root);
    QStringList all;
    static_cast<void>(volume.entryNames(folder, all)); // logged; a folder that cannot be listed holds nothing here
    QStringList names;
    for (const QString& name : qAsConst(all)) {
        if (volume.kindOf(folder + QLatin1Char('/') + name) == JXDeviceVolume::Kind::File)
            names << name;
    }
    names.sort();
    return names;
}

[[nodiscard]] int countFiles(const QString& folder, unsigned int* count)
{
    QString root;
    if (!count || !home(root))
        return 0;
    *count = unsigned(listFolder(folder).size());
    return 1;
}

[[nodiscard]] int nameAt(const QString& folder, unsigned short index, char* name)
{
    if (!name)
        return 0;
    name[0] = '\0';
    const QStringList names = listFolder(folder);
    if (index < 1 || index > names.size())
        return 0;
    const QByteArray bytes = names.at(index - 1).toLatin1();
    if (bytes.size() >= GAL_FILE_NAME_SIZE)
        return 0;
    std::memcpy(name, bytes.constData(), size_t(bytes.size()) + 1);
    return 1;
}

// The whole file, bounded: the stand-in's files are small, a larger one is not ours.
[[nodiscard]] bool readFile(const QString& folder, const char* name, QByteArray& data)
{
    QString root;
    QString fileName;
    if (!home(root) || !takeFileName(name, fileName))
        return false;
    return JXDeviceVolume(root).readFile(folder + QLatin1Char('/') + fileName, kLargestFile, data);
}

[[nodiscard]] int copyRecord(const QByteArray& data, int offset, int recordSize, unsigned char* record, int size)
{
    if (!record || size < recordSize || data.size() < offset + recordSize)
        return 0;
    std::memcpy(record, data.constData() + offset, size_t(recordSize));
    return 1;
}

// dir must name the device root that the profile belongs to.
QString rootOf(const char* dir)
{
    QString root;
    if (!takeText(dir, root) || root.isEmpty())
        return QString();
    if (root == QLatin1String("/")) {
        JX_WARNING << "libgal: no device root for the profile";
        return QString();
    }
    return JXDeviceVolume::mayWorkByPath(root, "libgal") ? root : QString();
}

// The caller's file on the computer, replaced only once the whole copy is written.
[[nodiscard]] bool writeLocal(const QString& target, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile out(target);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

[[nodiscard]] int record(RecordedText& slot, const char* text)
{
    if (!text)
        return 0;
    std::lock_guard<std::mutex> lock(s_recordMutex);
    slot.set = true;
    slot.text = text;
    return 1;
}

[[nodiscard]] int readBack(const RecordedText& slot, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(s_recordMutex);
    const size_t count = slot.set ? std::min(slot.text.size(), size_t(size - 1)) : 0;
    std::memcpy(buffer, slot.text.data(), count);
    buffer[count] = '\0';
    return slot.set ? 1 : 0;
}

} // namespace

int ProjSwCapability(const char* modelName, ProjSwCapabilityRecord* record)
{
    if (!record)
        return 0;
    // The text stays owned here, as the vendor's does; a later GalSetCapability may replace it.
    std::lock_guard<std::mutex> lock(s_stateMutex);
    record->capability = s_capability.set ? s_capability.text.c_str() : nullptr;
    return (modelName && s_capability.set) ? 1 : 0;
}

int SetPathDirect(char* separator)
{
    if (!separator)
        return 0;
    std::strcpy(separator, "/");
    return 1;
}

int SetHomePath(const char* path)
{
    QString text;
    const bool taken = takeText(path, text) && !text.isEmpty();
    std::lock_guard<std::mutex> lock(s_stateMutex);
    // A refused path also forgets the previous device's.
    s_home = taken ? text : QString();
    return taken ? 1 : 0;
}

int GetActivityfileamount(unsigned int* count)
{
    return countFiles(GalFormat::activityFolder(), count);
}

int GetActivityfileName(unsigned short index, char* name)
{
    return nameAt(GalFormat::activityFolder(), index, name);
}

int GetWKTFileamount(unsigned int* count, SearchWKTB search)
{
    return countFiles(folderOf(search), count);
}

int GetWKTFileName(unsigned short index, char* name, SearchWKTB search)
{
    return nameAt(folderOf(search), index, name);
}

int GetActivityContent(const char* name, unsigned char* record, int size)
{
    QByteArray data;
    return readFile(GalFormat::activityFolder(), name, data)
        ? copyRecord(data, 0, GalFormat::kActivityRecordSize, record, size)
        : 0;
}

int GetSummaryLapContent(const char* name, unsigned char* record, int size)
{
    QByteArray data;
    return readFile(GalFormat::activityFolder(), name, data)
        ? copyRecord(data, GalFormat::kActivityRecordSize, GalFormat::kLapRecordSize, record, size)
        : 0;
}

int ReadTemplateWKT(const char* name, SearchWKTB search, unsigned char* record, int size)
{
    QByteArray data;
    return readFile(folderOf(search), name, data)
        ? copyRecord(data, 0, GalFormat::kWorkoutRecordSize, record, size)
        : 0;
}

int ReadWKTName(const char* name, SearchWKTB search, unsigned char* data, unsigned int* size, const char* language)
{
    QByteArray file;
    if (!data || !size || !language || !readFile(folderOf(search), name, file))
        return 0;
    const QByteArray wanted(language, int(strnlen(language, GAL_LANGUAGE_SIZE)));
    int offset = GalFormat::kWorkoutRecordSize;
    int chosen = -1;
    quint32 chosenSize = 0;
    while (offset <= file.size() - GalFormat::kNameEntryHeader) {
        const char* code = file.constData() + offset;
        const QByteArray codeText(code, int(qstrnlen(code, GalFormat::kLanguageCodeSize)));
        const quint32 entrySize = GalFormat::readU32(file, offset + GalFormat::kLanguageCodeSize);
        const int start = offset + GalFormat::kNameEntryHeader;
        if (entrySize > quint32(file.size() - start))
            break; // an entry that would run past the file ends the table
        const bool exact = codeText == wanted;
        if (chosen < 0 || exact) {
            chosen = start;
            chosenSize = entrySize;
        }
        if (exact)
            break;
        offset = start + int(entrySize);
    }
    if (chosen < 0 || chosenSize > *size)
        return 0;
    std::memcpy(data, file.constData() + chosen, chosenSize);
    *size = chosenSize;
    return 1;
}

int DeleteGALFile(unsigned char type, const char* name)
{
    QString root;
    QString fileName;
    if (!home(root) || !takeFileName(name, fileName))
        return 0;
    QStringList folders;
    if (type == 30) {
        folders << GalFormat::activityFolder();
    } else if (type == 21 || type == 35 || type == 36) {
        const unsigned char kind = type == 21 ? 0 : (type == 35 ? 6 : 5);
        for (unsigned char mode = 0; mode < 2; ++mode)
            for (unsigned char variant = 0; variant < 2; ++variant)
                folders << GalFormat::workoutFolder(mode, kind, variant);
    } else {
        return 0;
    }
    // Only a plain file of the device goes; a folder of the list that is a link leads off the volume.
    JXDeviceVolume volume(root);
    bool removed = false;
    for (const QString& folder : folders) {
        const QString path = folder + QLatin1Char('/') + fileName;
        if (volume.kindOf(path) == JXDeviceVolume::Kind::File)
            removed = volume.removeFile(path) || removed;
    }
    return removed ? 1 : 0;
}

int GetProfile(const char* dir, const char* ini)
{
    const QString root = rootOf(dir);
    QString target;
    QByteArray bytes;
    if (root.isEmpty() || !takeText(ini, target) || target.isEmpty() ||
        !JXDeviceVolume(root).readFile(GalFormat::profileFile(), kLargestFile, bytes))
        return 0;
    return writeLocal(target, bytes) ? 1 : 0;
}

int RefreshProfile(const char* dir, const char* ini)
{
    const QString root = rootOf(dir);
    QString source;
    if (root.isEmpty() || !takeText(ini, source) || source.isEmpty())
        return 0;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kLargestFile)
        return 0;
    const QByteArray bytes = in.readAll();
    return JXDeviceVolume(root).writeFile(GalFormat::profileFile(), bytes) ? 1 : 0;
}

int UpdateProfile(const char* volume, const char* mapFile, const char* profileFile)
{
    const char* paths[3] = {volume, mapFile, profileFile};
    QString text;
    for (const char* path : paths)
        if (!takeText(path, text))
            return 0;
    if (!JXDeviceVolume::mayWorkByPath(QString::fromLatin1(volume), "libgal"))
        return 0;
    GalUpdateProfileWork work = nullptr;
    void* context = nullptr;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(s_stateMutex);
        for (int i = 0; i < 3; ++i) {
            s_updateProfilePaths[i].set = true;
            s_updateProfilePaths[i].text = paths[i];
        }
        work = s_updateProfileWork;
        context = s_updateProfileWorkContext;
        result = s_updateProfileResult;
    }
    if (work)
        work(volume, context);
    return result;
}

int SetModelName(const char* modelName)
{
    return record(s_modelName, modelName);
}

int SetModelIMG(const char* imageVersion)
{
    return record(s_modelImage, imageVersion);
}

int SetModelIAP(const char* bootLoaderVersion)
{
    return record(s_modelIap, bootLoaderVersion);
}

int GalRecordedModelName(char* buffer, int size)
{
    return readBack(s_modelName, buffer, size);
}

int GalRecordedModelIMG(char* buffer, int size)
{
    return readBack(s_modelImage, buffer, size);
}

int GalRecordedModelIAP(char* buffer, int size)
{
    return readBack(s_modelIap, buffer, size);
}

void GalClearModelRecord(void)
{
    std::lock_guard<std::mutex> lock(s_recordMutex);
    s_modelName = RecordedText();
    s_modelImage = RecordedText();
    s_modelIap = RecordedText();
}

void GalSetUpdateProfileResult(int result)
{
    std::lock_guard<std::mutex> lock(s_stateMutex);
    s_updateProfileResult = result;
}

void GalSetUpdateProfileWork(GalUpdateProfileWork work, void* context)
{
    std::lock_guard<std::mutex> lock(s_stateMutex);
    s_updateProfileWork = work;
    s_updateProfileWorkContext = context;
}

int GalRecordedUpdateProfile(int index, char* buffer, int size)
{
    if (index < 0 || index > 2)
        return 0;
    RecordedText slot;
    {
        std::lock_guard<std::mutex> lock(s_stateMutex);
        slot = s_updateProfilePaths[index];
    }
    return readBack(slot, buffer, size);
}

void GalSetCapability(const char* capability)
{
    std::lock_guard<std::mutex> lock(s_stateMutex);
    s_capability = RecordedText();
    if (capability) {
        s_capability.set = true;
        s_capability.text = capability;
    }
}

void GalResetLibrary(void)
{
    std::lock_guard<std::mutex> lock(s_stateMutex);
    s_home.clear();
    s_updateProfileResult = 0;
    s_updateProfileWork = nullptr;
    s_updateProfileWorkContext = nullptr;
    for (RecordedText& slot : s_updateProfilePaths)
        slot = RecordedText();
    s_capability = RecordedText();
}
