#ifndef JXPSFDEVICE_H
#define JXPSFDEVICE_H

#include <QByteArray>
#include <QDate>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWaitCondition>

#include <memory>

#include "device/jxclient.h"
#include "device/jxdeviceimpl.h"
#include "device/flash/jxflasheraseguard.h"
#include "psf/jxpsfstore.h"

class GHGpx2;
class GHGpxExtLap;
class GHGpxExtSensorLog;
class GHGpxExtWorkoutLog;
class GHGpxMetadata;
class GHGpxRoute;
class GHGpxRoutePoint;
class GHGpxTrack;
class GHGpxTrackSegment;
class GHTrnInterval;
class GHTrnWorkout;
class GHTrncrs;
class JXExtFlashInfo_2M;
class JXPSFLap_1_5;
class JXPSFRoute_1_5;
class JXPSFWorkout_1_5;
class JXPSF_1_5;
class JXSpareBuffer;

// The client of the second flash-image generation (model "Zelto40"): the device keeps all of its user data in a
// 2 MB external flash, read and written in 4096-byte pages through vendor SCSI commands. The client keeps a copy of
// the flash in memory (the image), reads only the pages a request needs, and is the store through which the data
// store loads its frames and saves.
class JXPSFDevice : public JXDeviceImpl<JXPSFDevice, JXClient>, public JXPSFStore
{
    Q_OBJECT

public:
    JXPSFDevice();
    ~JXPSFDevice() override;

    // Reads the profile pages and opens the data store; false when the pages cannot be read or the device's
    // profile is not set up. Runs on the thread of the factory.
    [[nodiscard]] bool initial() override;
    [[nodiscard]] bool getUUID(QString& uuid) override;
    [[nodiscard]] bool getInternalStorage(qint64& total, qint64& free) override;
    [[nodiscard]] bool getTotal(QString& version) override;
    [[nodiscard]] bool getLaunchsec(QString& version) override;
    [[nodiscard]] bool getAP(QString& version) override;
    // The model name of the service's registry row; true.
    [[nodiscard]] bool getName(QString& model) override;
    bool isSupportMassStorage() override;
    bool isSupportBitfont();
    [[nodiscard]] bool prepareUploadData(QString& path, bool dontCheckUploaded) override;
    [[nodiscard]] bool saveProfile(QMap<QString, QString> profile) override;
    // Writes the profile as an XML profile file to path and keeps the user's age and sex for the track export;
    // the result of reading the profile.
    [[nodiscard]] bool prepareUploadProfile(QString path) override;
    // The date ages are counted to: today's unless set (tests).
    void setToday(const QDate& date) { m_today = date; }
    // Dumps the flash to the user-data folder, then erases it; nothing is erased when the dump fails. The error flag
    // is set when the flash was not erased.
    void formatDevice() override;
    QStringList saveDeviceRawData(QString path) override;
    // Appends a full read of the device flash to path.
    void saveExtFlashToFile(QString path) override;

    // Reads the blocks startBlock .. startBlock + ceil(length / blockSize) - 1 of an area into dest, which holds
    // that many whole blocks; stops at the first failed command. The result of the last command (false for none).
    [[nodiscard]] bool readFlashBlocks(char* dest, unsigned char area, int length, int blockSize, int startBlock);
    // Polls the ready status every intervalMs, totalMs / intervalMs times at most; the client is open already.
    [[nodiscard]] bool waitFlash(unsigned int totalMs, unsigned int intervalMs);

    JXExtFlashInfo_2M* getFlashInfo() override;
    [[nodiscard]] bool openPSF(char** base) override;
    [[nodiscard]] bool loadPSFDistHeaderFrame() override;
    [[nodiscard]] bool loadPSFRouteFrame() override;
    [[nodiscard]] bool loadPSFTrackFrame() override;
    [[nodiscard]] bool loadPSFWorkoutFrame() override;
    [[nodiscard]] bool loadPSFPOIFrame() override;
    [[nodiscard]] bool loadPSFSensorLogFrame() override;
    [[nodiscard]] bool loadPSFWorkoutLogFrame() override;
    [[nodiscard]] bool loadPSFUserInfoLogFrame() override;
    [[nodiscard]] bool loadProfileFrame(char** profile) override;
    // Every frame into the image; true when all but the flash-info frame are there. After this client's format or
    // restore, a load that finds the store opened again (initial) and every frame read from the device since, the
    // device the client read answering, is the read that lets it write back again; one that another device answered
    // is dropped (false), so that it does not count once the device is back.
    [[nodiscard]] bool load() override;
    // Erases the device flash and writes back every used range; true only when every range was written. Refused
    // unless the device is the one read (takeDeviceForErase).
    [[nodiscard]] bool save() override;
    [[nodiscard]] bool saveToFile(QString path) override;
    // Copies at most the image's length from the file; the image then counts as loaded but for the flash info.
    [[nodiscard]] bool loadFromFile(QString path) override;
    [[nodiscard]] bool loadFlashInfoFrame(char** base) override;

    // One recorded track as the parts of a GPX document. Each returns a new object that the caller owns, or null
    // when the store holds no such data for the track; invalid single values leave their field empty.
    // The track; adds the start of every segment with points and the track's last position to route.
    GHGpxTrack* toGpxTrack(JXPSFRoute_1_5* track, GHGpxRoute* route);
    GHGpxExtSensorLog* toGpxSsrLog(JXPSFRoute_1_5* track);
    GHGpxExtWorkoutLog* toGpxWorkoutLog(JXPSFRoute_1_5* track);
    // The workout the track followed, as a training-course workout.
    GHTrnWorkout* toGpxWorkoutPlan(JXPSFRoute_1_5* track);
    GHGpxExtLap* toGpxSummary(JXPSFRoute_1_5* track);
    QVector<GHGpxExtLap*> toGpxLaps(JXPSFRoute_1_5* track);
    GHGpxExtLap* toGpxLap(JXPSFLap_1_5* lap, unsigned char activityType);
    GHGpxMetadata* toGpxMeta(JXPSFRoute_1_5* track);
    // Gives the course its metadata and writes it to the first free "<name>N.wrk" (N 0..999) in the current
    // folder; the file name, or an empty text when every name is taken or the write fails (logged).
    QString workoutToXml(GHTrncrs* course);

    // Language packs. The device keeps its user-interface languages in a language area of its own: a base image,
    // a 229-byte language table and up to twenty language files. The package is unpacked into the temporary
    // folder's "langpack".
    // The codes in the last language table of the area (read once, kept until the next language write).
    [[nodiscard]] bool getLanguageOnDevice(QStringList& codes) override;
    // Unpacks the package and appends the English names of the languages it holds.
    [[nodiscard]] bool getSupportLanguage(QString path, QStringList& names) override;
    // Builds the language image for at most twenty codes and writes it to the device, reading it back to check;
    // with "savelangeageimage" set it goes to the file named by "savelangeageimagefile" instead.
    [[nodiscard]] bool setDefLanguage(QStringList* codes, int index) override;
    // The same image, not extended to the area's size, into the temporary folder's "lanfile.txt".
    [[nodiscard]] bool writeLanguageFile(QStringList* codes, int index);

    // The read side over the parsed store: lists, whole-table deletes, the upload package and the flash dumps.
    // Without a store the lists stay as they were and the deletes are false.
    void getPOIs(QVector<JXClientData>& items) override;
    void getRoutes(QVector<JXClientData>& items) override;
    // Lists on a reader thread of its own under the fault guard; returns once that thread has ended. A reader that
    // faults leaves items as they were.
    void getTracks(QVector<JXClientData>& items) override;
    void getWorkouts(QVector<JXClientData>& items) override;
    [[nodiscard]] bool deletePOIs(QVector<int> ids) override;
    // The numbers are ignored: the device keeps no gaps in its tables, so only whole tables are deleted.
    [[nodiscard]] bool deleteRoutes(QVector<int> ids) override;
    [[nodiscard]] bool deleteTracks(QVector<int> ids) override;
    [[nodiscard]] bool deleteWorkouts(QVector<int> ids) override;
    [[nodiscard]] bool deleteAll() override;
    // Appends a dump of the device flash to the backup in the user-data folder, copies the backup into folder (the
    // export's own, which the export empties afterwards) and appends the copy's bare name to files.
    void exportData(QString folder, QStringList& files) override;
    // Appends one item per route record of type (0 planned, 1 recorded).
    void getPSFRoute(unsigned char type, QVector<JXClientData>& items);
    // One GPX file per recorded track (and a ".wrk" file per workout it followed) into the current folder; the
    // names written. With onlyNew, tracks marked uploaded are left out.
    QStringList trackToXml(bool onlyNew);

    // Reads the tracks for getTracks on a thread of its own, guarded on that thread.
    class GetTrackTask : public JXExceptionTask, public QThread
    {
    public:
        GetTrackTask(JXPSFDevice* device, QVector<JXClientData>& items);
        // On the caller's thread: starts the reader and waits for it; false when the reader faulted.
        [[nodiscard]] bool execute() override;
        void handleException() override;

    protected:
        void run() override;

    private:
        JXPSFDevice* m_device;
        QVector<JXClientData>& m_items;
        // Filled on the reader thread, handed to m_items only when the reader finished.
        QVector<JXClientData> m_read;
        bool m_finished = false;
    };

    // Import of a shared package: routes from GPX files and workouts from training courses become records of the
    // store in memory; the flash gets them at _finalize. Runs on the worker thread. A file or workout that is
    // refused (hostile values, no room, no record) is left out whole and logged, and makes the result false.
    [[nodiscard]] bool setShareData(QString path) override;
    // The same, with the workouts taken without the language filter.
    [[nodiscard]] bool newSetShareData(QString path);
    [[nodiscard]] bool setShareDataTrn(QString path);
    [[nodiscard]] bool newSetShareDataTrn(QString path);
    [[nodiscard]] bool setShareDataGPX(QString path);
    [[nodiscard]] bool addRoute(GHGpx2* gpx);
    // False for a segment of fewer than two points or with one missing, and when the store gives no record.
    [[nodiscard]] bool addTrackSegment(GHGpxTrackSegment* segment, JXPSFRoute_1_5* route, GHGpxRoutePoint* start,
                                       GHGpxRoutePoint* end);
    [[nodiscard]] bool addWorkout(GHTrncrs* course);
    [[nodiscard]] bool newAddWorkout(GHTrncrs* course);
    bool existWorkout(quint32 id);
    // A text of backslash-led segments (code, separator, text) into code -> text; a plain text of two or more
    // characters under "UNK".
    static void toMultiLanMap(QString text, QMap<QString, QString>& map);
    // False when the interval has no target or no duration, and when the store gives no record.
    [[nodiscard]] bool addWorkoutInterval(GHTrnInterval* interval, JXPSFWorkout_1_5* workout);

private:
    [[nodiscard]] bool importShareData(const QString& path, bool languageFilter);
    [[nodiscard]] bool importWorkouts(GHTrncrs* course, bool languageFilter);
    // A course file's workouts; false when the file does not read whole or any workout was not stored.
    [[nodiscard]] bool importCourse(const QString& path, bool languageFilter);
    // The codes of the languages on the device; empty when they cannot be read.
    QStringList deviceLanguageCodes();
    // Hands the language area as read to the next client, which then reads into it without a fresh megabyte.
    void releaseLanguageBuffer();
    // Bytes still free in a table: the least of the header's room left and the layout's end of the table (start
    // word plus size word, at most the area end word) behind the header's end word. 0 without a header.
    quint32 tableRoom(int startWord, int sizeWord, int areaEndWord, int roomField, int endField);

protected:
    // Erases the flash of the device taken (takeDeviceForErase) and waits until it is ready; true when it then is,
    // and the device on the bus is still the one taken. Refused, with nothing sent, when no device was taken.
    [[nodiscard]] bool eraseFlash();
    // Takes the device on the bus for the next erase, within the erase guard's operation that the caller holds. For
    // a write-back it must be the device read, which gave a UUID (false, logged, otherwise); for a format or restore,
    // the device there now, with its UUID or none.
    [[nodiscard]] bool takeDeviceForErase(bool writeBack);
    // The language-pack update; runs on the client's worker thread.
    [[nodiscard]] bool _updateTotal(QString path, QString language) override;
    // Base image padded to 16 bytes, language table and files for codes; baseImage is empty when the package has
    // none. False (logged) when there is no package folder, too many codes, or the image outgrows the area.
    [[nodiscard]] bool buildLanguageImage(const QStringList* codes, const char* caller, QByteArray& image,
                                          QString& baseImage);

    [[nodiscard]] bool _finalize() override;
    // Dumps the flash to the user-data folder, writes the internal flash, erases the external flash and writes it
    // from the folder. False when a step fails; nothing is written when the dump fails.
    [[nodiscard]] bool _restoreFactory(QString folder) override;

    enum : quint32 { FlashSize = 0x200000, PageSize = 4096, HeaderBytes = 8192 };
    enum : unsigned char {
        AreaReadExtFlash = 0x10,
        AreaWriteExtFlash = 0x0F,
        AreaEraseExtFlash = 0x0E,
        AreaFlashStatus = 0x15
    };

    // The frames as load() visits them; each has one or two ranges of the image.
    enum Frame {
        FlashInfoFrame,
        DistHeaderFrame,
        RouteFrame,
        WorkoutFrame,
        WorkoutLogFrame,
        TrackFrame,
        SensorLogFrame,
        UserInfoLogFrame,
        ProfileFrame,
        Mag2Frame,
        FrameCount
    };
    struct Range
    {
        quint32 start = 0;
        quint32 end = 0;
    };

    // The range-th range of a frame from the layout and the current flash header; false (logged) when there is no
    // header or the range does not lie inside the flash. An absent second range is empty.
    [[nodiscard]] bool frameRange(Frame frame, int range, Range& out);
    [[nodiscard]] bool loadFrame(Frame frame);
    // What load() reads, for the write-back's own reads: they never count as reading the device again.
    [[nodiscard]] bool loadFrames();
    // Reads the pages of [offset, offset + size) that were not read before into the image.
    [[nodiscard]] bool loadPSFFrame(int offset, quint32 size);
    // Writes the pages of [offset, offset + size) not yet in written.
    [[nodiscard]] bool savePSFFrame(int offset, quint32 size, QSet<int>& written);
    // The full device flash appended to path, unless the file's last dump holds the same bytes, and handed out in
    // read when given; on the disk, the folder flushed, when this returns. False (logged) when a read,
    // the file or its flush fails (read stays empty when the read failed).
    [[nodiscard]] bool dumpExtFlash(const QString& path, QByteArray* read = nullptr);
    // The flash-sized buffers that clients hand on to the next one.
    static JXSpareBuffer& spareFlash();
    // size bytes of erased flash, in a buffer from spareFlash.
    static QByteArray erasedImage(int size);
    // Whether flash, as read back after a save, holds every range the save wrote as the image has it.
    bool holdsSavedRanges(const QByteArray& flash) const;
    // "zelto40flash.jx<version>.dat": the dumps of the flash that the write-back and the exports append to, in the
    // user-data folder, and its copy's name in the upload package.
    static QString flashDumpName();
    // The dump file in the user-data folder, its oldest dumps dropped to make room for the next one; the newest
    // dump that holds a data store and every pinned dump always stay.
    QString trimmedFlashDumpPath();
    // Whether one dump of the whole flash holds a data store worth keeping: the current slot of its flash header
    // carries the record mark, its profile page is not erased, every table of the header runs inside its area and
    // every frame's head lies in its own area and locates its tables there. A blank flash fails the first test; a
    // save cut off midway leaves the header area, written last, erased; a frame erased after the header fails the
    // last.
    static bool holdsDataStore(const QByteArray& dump);

    // Pinned dumps: the dump taken before the erase of a write-back that has not succeeded, noted by its digest and
    // the device's UUID (hex) in "<dump file>.pending" beside the dumps, one pin a line, so that no trim, in this
    // process or a later one, drops it. A write-back that succeeds lets go of the dumps its client pinned and of the
    // one it took itself of this device (the device then holds that data with the changes); a later client that
    // reads another flash, or the same bytes on another device, lets go of nothing. A line of a digest alone (an
    // earlier version's) pins it for every device, and stays: no write-back can tell it is its own.
    static QString pinnedDumpsPath();
    static QString dumpDigest(const QByteArray& dump);
    QString pinOf(const QString& digest) const;
    // The pin of a digest for the device of that UUID (empty: one that gave none).
    static QString pinOf(const QString& digest, const QString& uuid);
    static QString pinnedDigest(const QString& pin);
    // The note's pins; false (logged) when the note is there but cannot be read, or the lock is not had: no pin is
    // then known to be absent.
    [[nodiscard]] static bool pinnedDumps(QStringList& pins);
    // The note rewritten, on the disk when this returns; removed when digests is empty. False (logged) on failure.
    [[nodiscard]] static bool writePinnedDumps(const QStringList& digests);
    // Pins the dump of the given digest (dumpDigest, taken once per operation: a whole flash is hashed).
    [[nodiscard]] bool pinDump(const QString& digest);
    // The same with the pin given.
    [[nodiscard]] bool pinDumpAs(const QString& pin);
    void unpinDumps(const QString& alsoDigest);
    // Takes the pins gone out of the note; false (logged) when the note was not had, and nothing was taken.
    [[nodiscard]] bool letGoOfPins(const QStringList& gone);
    // After a format or restore that succeeded: lets go of the pin keepFlashBeforeReplacing took (none for an empty
    // one); when the note cannot be had, the pin waits for this client's next write-back that succeeds.
    void letGoOfReplacedPin(const QString& pin);
    // A format or restore dumps the flash it replaces and pins that dump (pin, empty for a blank flash) until it
    // succeeds: one that fails midway may leave the dump the only copy of the user's data, and no trim, nor this
    // client's next write-back, lets go of it. False (logged) when the flash could not be kept.
    [[nodiscard]] bool keepFlashBeforeReplacing(QString& pin);
    // Whether flash, the device's as read just before an erase, is what this client knows the device to hold: the
    // pages it read as it read them, or the whole flash as its last write-back read it back. False (logged, asking
    // for a new read) when another client or program wrote the device since.
    bool deviceHoldsWhatWasRead(const QByteArray& flash) const;
    // Whether the device answers the UUID this client read from it first; false (logged) when another device took
    // its place or none answers, and while this client has not read the device whole again since its own format or
    // restore. Every write-back passes here before its first erase.
    bool isTheDeviceRead();
    // The device holds flash, read whole.
    void noteFlashOnDevice(const QByteArray& flash);
    // Before a format's or restore's erase: the client holds nothing of what it read (store, frames read, flash
    // header, what it knew the device to hold), and writes nothing back until it has read the device whole again.
    void dropWhatIsHeld();
    // Lifts the refusal dropWhatIsHeld set once the store was opened again and every page a write-back writes was
    // read from the device since, and the device answers the UUID the client read first. False when another device
    // answers: what was read is dropped as after the replacement.
    [[nodiscard]] bool noteReadWholeAgain();

    QString m_uuid;
    // The UUID could not be read, or was blank, before the first page of the flash was: the device read is not known.
    bool m_uuidUnknownWhenRead = false;
    // The device an erase is for, confirmed after every pause that follows it.
    JXFlashEraseGuard m_eraseGuard;
    std::unique_ptr<JXExtFlashInfo_2M> m_flashInfo;
    QByteArray m_image; // the in-memory copy of the flash; offsets are flash addresses
    QByteArray m_languageBuffer;
    std::unique_ptr<JXPSF_1_5> m_psf;
    QSet<int> m_loadedPages;
    // What the device held at m_knownPages when this client last read them; empty when nothing is known. After a
    // write-back whose read-back failed, only that each byte is erased, as in m_flashBeforeWrite or as in
    // m_flashWritten.
    QByteArray m_flashOnDevice;
    QSet<int> m_knownPages;
    QByteArray m_flashBeforeWrite;
    QByteArray m_flashWritten;
    // This client formatted or restored the device and has not read it whole since: what it read is gone, also where
    // an erased byte would pass for what a cut-off write-back left, and it writes nothing back.
    bool m_replacedSinceRead = false;
    // The ranges the last save wrote.
    QVector<Range> m_savedRanges;
    // The pins of the dumps this client pinned and has not yet written back.
    QStringList m_pinnedDigests;
    bool m_loaded[FrameCount] = {};
    int m_userAge = 30;
    QString m_userSex = QStringLiteral("1");
    QDate m_today;
    // Only a timer for waitFlash's polls.
    QMutex m_waitMutex;
    QWaitCondition m_waitCondition;
};

#endif
