#ifndef JXPSF_H
#define JXPSF_H

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVector>

#include "psf/gen1/jxpsfdistheader.h"
#include "psf/gen1/jxpsffield.h"
#include "psf/gen1/jxpsfpoiframe.h"
#include "psf/gen1/jxpsfreader.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsfsensorlogframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "psf/gen1/jxpsfworkoutframe.h"

class GHGpx2;
class GHGpxRoutePoint;
class GHGpxTrackSegment;
class GHTrncrs;
class GHTrnInterval;

// The root of a first-generation image: owns the distribution header and the six frames, trims the frames to what
// the device's areas hold, and writes frames and the flash header's accounting back into the image (finalize).
// Made by JXPSFReader::getPSF; used on the calling client's worker thread.
class JXPSF : public JXPSFField
{
    Q_OBJECT

public:
    // flashHeader is the device's flash header record (at least 0x94 bytes; may be null), kept by the caller.
    JXPSF(QByteArray* image, void* flashHeader, QObject* parent);
    ~JXPSF() override;

    JXPSFDistHeader* getDistHeader() const { return m_distHeader; }
    JXPSFPOIFrame* getPOIFrame() const { return m_poiFrame; }
    JXPSFRouteFrame* getRouteFrame() const { return m_routeFrame; }
    JXPSFTrackFrame* getTrackFrame() const { return m_trackFrame; }
    JXPSFSensorLogFrame* getSensorLogFrame() const { return m_sensorLogFrame; }
    JXPSFWorkoutFrame* getWorkoutFrame() const { return m_workoutFrame; }
    JXPSFWorkoutLogFrame* getWorkoutLogFrame() const { return m_workoutLogFrame; }
    flash_header_def getFlashHeaderDef() const { return m_def; }
    bool getDontCheckUploaded() const { return m_dontCheckUploaded; }

    // 48 bytes of 0xFF, then the distribution header, POI, route, track and sensor-log frames.
    QByteArray commit() override;

    // The setters take ownership and delete the frame held before.
    virtual void setDistHeader(JXPSFDistHeader* header);
    virtual void setPOIFrame(JXPSFPOIFrame* frame);
    virtual void setRouteFrame(JXPSFRouteFrame* frame);
    virtual void setTrackFrame(JXPSFTrackFrame* frame);
    virtual void setSnesorLogFrame(JXPSFSensorLogFrame* frame);
    virtual void setWorkoutFrame(JXPSFWorkoutFrame* frame);
    virtual void setWorkoutLogFrame(JXPSFWorkoutLogFrame* frame);

    // Export into the current directory: one GPX file per recorded track not yet uploaded (with its sensor logs,
    // laps, workout log and plan), one ".wrk" training-course file per workout, one GPX file per POI. Each returns
    // the names of the files it wrote; a record whose file could not be written keeps its uploaded mark clear.
    // The device texts come from the daemon's connected client, and stay empty without one.
    virtual QList<QString> toXML();
    virtual QList<QString> trackToXML();
    [[nodiscard]] virtual JXPSFLap* trackSummaryToXML(GHGpx2* gpx, QPointer<JXPSFRoute> route, int activityType);
    virtual bool trackLapsToXML(GHGpx2* gpx, QPointer<JXPSFRoute> route, int activityType);
    [[nodiscard]] virtual bool workoutlogToXML(GHGpx2* gpx, unsigned int routeOffset);
    virtual void workoutPlanToXML(GHGpx2* gpx);
    virtual QList<QString> workoutToXML();
    virtual QList<QString> poiToXML();
    // Import: a version-2 GPX file that reads to its end becomes one POI (share type "0") or one planned route (true
    // when it was added); a training-course file becomes workouts, as many as were read whole.
    [[nodiscard]] virtual bool fromGPX(QString path);
    [[nodiscard]] virtual bool TrnFromGPX(QString path);

    // The first workout, in frame order, with a log of the route at routeOffset (its index x 156), and that log.
    QPointer<JXPSFWorkout> getWorkoutByRoute(unsigned int routeOffset);
    QPointer<JXPSFWorkoutLog> getWorkoutLogByRoute(unsigned int routeOffset);

    virtual void setDontCheckUploaded(bool dontCheck);

    // Writes routes with their tracks, workouts with their intervals and POIs back into image at their frames'
    // offsets, and the accounting into the flash header block. Every record goes inside its area of the flash
    // definition: when a frame or table of the image lies outside it, nothing is written and the result is false.
    // A record its area cannot hold is left out with the ones after it, the counts written are those of the records
    // written, and the result is false (logged); a caller then writes nothing to the device.
    [[nodiscard]] virtual bool finalize(QByteArray& image);
    [[nodiscard]] virtual bool finalizeRouteFrame(QByteArray& image);
    [[nodiscard]] virtual bool finalizeTrackFrame(QByteArray& image);
    [[nodiscard]] virtual bool finalizeWorkoutFrame(QByteArray& image);
    [[nodiscard]] virtual bool finalizePOIFrame(QByteArray& image);
    // Writes the route's segments from position + the tail offset; returns the route's track offset.
    virtual unsigned int finalizeTrack(QByteArray& image, unsigned int position, JXPSFRoute* route);
    virtual void initFlashHeader(void* flashHeader);

    // Indices refer to the lists before the call; indices out of range are ignored.
    [[nodiscard]] virtual bool deletePOIs(QVector<int> indices);
    [[nodiscard]] virtual bool deleteRoutes(QVector<int> indices);
    [[nodiscard]] virtual bool deleteTracks(QVector<int> indices);
    [[nodiscard]] virtual bool deleteWorkouts(QVector<int> indices);

    // A record is refused, with nothing of it added, when the device could not hold it beside the records the store
    // already holds (the definition's tables and areas, and the device's POI limit; set the definition first); a
    // route also when a segment would hold more points than a segment head can count. A course is added whole or
    // not at all.
    [[nodiscard]] virtual bool addRoute(GHGpx2* gpx);
    [[nodiscard]] virtual bool addWorkout(GHTrncrs* course);
    [[nodiscard]] virtual bool addPOI(GHGpx2* gpx);
    [[nodiscard]] virtual bool addWorkoutInterval(GHTrnInterval* interval, JXPSFWorkout* workout);

    virtual bool canBitfont();
    virtual void setSupportBitfont(bool support);

    // Drop what the device's areas cannot hold; true when anything was dropped.
    virtual bool removeOverSizeRoutes();
    virtual bool removeOverSizePois();
    virtual bool removeOverWorkouts();
    // True when the device can hold every record held, so that the drops above would drop nothing; logs what
    // would be dropped otherwise.
    bool holdsOnlyWhatFits() const;

    virtual void setFlashHeaderDef(flash_header_def def);

    // Refuses a segment whose steps do not fit the point record (addRoute splits them first).
    [[nodiscard]] virtual bool addTrackSegment(GHGpxTrackSegment* segment, JXPSFRoute* route, GHGpxRoutePoint* start,
                                               GHGpxRoutePoint* end);

    // Set by the drivers from the profile; read by the export.
    float m_userHeight = 180.0f;
    float m_userWeight = 65.0f;
    int m_userMHR = 190;
    int m_userMLSS = 180;
    int m_userSex = 1;
    int m_userAge = 0;

private:
    // Image positions [begin, end) of an area of the definition.
    struct Span
    {
        qint64 begin = 0;
        qint64 end = 0;
        bool holds(qint64 pos, qint64 length) const
        {
            return pos >= begin && length >= 0 && pos <= end && length <= end - pos;
        }
    };

    unsigned int word(int index) const { return m_def.words[index]; }
    // How many records from the start of each list the device can hold (list positions, empty slots counted).
    int poisThatFit() const;
    int routesThatFit() const;
    int workoutsThatFit() const;
    // The track-area bytes that the routes held take.
    qint64 trackBytesUsed() const;
    Span span(int startWord, qint64 size) const;
    Span between(int startWord, int endWord) const;
    Span poiSpan() const;
    Span routeSpan() const;
    Span trackSpan() const;
    Span workoutSpan() const;
    Span intervalSpan() const;
    // Image positions of a frame's head and tables; false (logged) when they lie outside their areas.
    [[nodiscard]] bool placeRouteFrame(qint64& frame, qint64& table, qint64& segments) const;
    [[nodiscard]] bool placeWorkoutFrame(qint64& frame, qint64& table, qint64& intervals) const;
    [[nodiscard]] bool placePOIFrame(qint64& frame, qint64& table) const;

    QPointer<JXPSFDistHeader> m_distHeader;
    QPointer<JXPSFPOIFrame> m_poiFrame;
    QPointer<JXPSFRouteFrame> m_routeFrame;
    QPointer<JXPSFTrackFrame> m_trackFrame;
    QPointer<JXPSFSensorLogFrame> m_sensorLogFrame;
    QPointer<JXPSFWorkoutFrame> m_workoutFrame;
    QPointer<JXPSFWorkoutLogFrame> m_workoutLogFrame;
    void* m_flashHeader = nullptr;
    bool m_supportBitfont = false;
    bool m_dontCheckUploaded = false;
    flash_header_def m_def = {};
};

#endif
