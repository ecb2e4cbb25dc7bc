/*
 * Converts between the client's records and the PersonalData XML document exchanged with the web
 * side. The four setters each replace one list with JXWebData copies; write serialises all four
 * lists as sections of record elements into a file; read and readFile parse such a document back
 * into the same lists. The object owns every JXWebData in its lists: each setter frees the old
 * ones first, the destructor frees the rest, and read only appends. Every text written passes
 * through xmlText, so the output holds only characters XML 1.0 allows.
 */
#include "webdata/jxwebcollectiondata.h"

#include <QBuffer>
#include <QDomDocument> // our own: builds output; a reply is filled only by GHXmlInput
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

#include "jxlog.h"
#include "xml/ghxmlinput.h"

namespace {

// The root element's name, which write emits and read requires.
const char kRootTag[] = "PersonalData";

// An invalid time gives an empty text; a valid one is first converted to UTC, so 12:00 at UTC+2 is
// written as 10:00:00Z.
QString utcText(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'"));
}

// The picture's PNG bytes in lowercase hex, two characters per byte; a null picture or a failed
// encode gives an empty text.
QString pictureHex(const QImage& picture)
{
    if (picture.isNull())
        return QString();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) {
        JX_WARNING << "name picture could not be saved as PNG:" << picture.size();
        return QString();
    }
    return QString::fromLatin1(png.toHex());
}

// Text that does not parse as a number becomes "0.000000"; "8.5" becomes "8.500000", and
// "8.12345678" rounds to "8.123457".
QString sixDecimals(const QString& text)
{
    return QString::number(text.toDouble(), 'f', 6);
}

void appendTextElement(QDomDocument* doc, // our own: builds output, never parses
                       QDomElement* parent, const QString& tag, const QString& text)
{
    // Each text is filtered by xmlText before it becomes the element's single text node.
    QDomElement element = doc->createElement(tag);
    element.appendChild(doc->createTextNode(JXWebCollectionData::xmlText(text)));
    parent->appendChild(element);
}

// POI, track and route records.
void readPlaceField(JXWebData* data, const QDomElement& field)
{
    const QString tag = field.tagName();
    const QString text = field.text();
    // Tags not listed are ignored, and a repeated tag overwrites the earlier value.
    if (tag == QLatin1String("name")) {
        data->name = text;
    } else if (tag == QLatin1String("category")) {
        data->category = text;
    } else if (tag == QLatin1String("desc")) {
        data->desc = text;
    } else if (tag == QLatin1String("difficulty")) {
        data->difficulty = text;
    } else if (tag == QLatin1String("xyz")) {
        // Longitude comes first, then latitude, then an optional altitude kept as written. Missing
        // parts leave their fields as they were, so "8.5" sets only the longitude, and an empty
        // text sets the longitude to "0.000000".
        const QStringList parts = text.split(QLatin1Char(','));
        if (parts.size() > 0)
            data->longitude = sixDecimals(parts.at(0));
        if (parts.size() > 1)
            data->latitude = sixDecimals(parts.at(1));
        if (parts.size() > 2)
            data->altitude = parts.at(2);
    } else if (tag == QLatin1String("filesize")) {
        data->fileSize = text;
    } else if (tag == QLatin1String("activity_name")) {
        data->activityName = text;
    } else if (tag == QLatin1String("workout_name")) {
        data->workoutName = text;
    } else if (tag == QLatin1String("target_date")) {
        data->targetDate = text;
    } else if (tag == QLatin1String("start_place")) {
        data->startPlace = sixDecimals(text);
    } else if (tag == QLatin1String("end_place")) {
        data->endPlace = sixDecimals(text);
    } else if (tag == QLatin1String("distance")) {
        data->distance = text;
    } else if (tag == QLatin1String("activity_type")) {
        data->activityType = text;
    } else if (tag == QLatin1String("start_time")) {
        data->startTime = text;
    } else if (tag == QLatin1String("end_time")) {
        data->endTime = text;
    } else if (tag == QLatin1String("trkpts")) {
        data->trkpts = text;
    }
}

// Workout records take only these five tags; coordinates, times and the rest are ignored even when
// present.
void readWorkoutField(JXWebData* data, const QDomElement& field)
{
    const QString tag = field.tagName();
    if (tag == QLatin1String("name"))
        data->name = field.text();
    else if (tag == QLatin1String("workout_name"))
        data->workoutName = field.text();
    else if (tag == QLatin1String("activity_name"))
        data->activityName = field.text();
    else if (tag == QLatin1String("target_date"))
        data->targetDate = field.text();
    else if (tag == QLatin1String("filesize"))
        data->fileSize = field.text();
}

} // namespace

JXWebCollectionData::~JXWebCollectionData()
{
    // Frees every record in all four lists.
    cleanData(pois);
    cleanData(routes);
    cleanData(workouts);
    cleanData(tracks);
}

void JXWebCollectionData::setPOIs(QVector<JXClientData>& items)
{
    // Each setter frees its list's records before building new ones, so after two calls the list
    // holds only the second set.
    cleanData(pois);
    webDatasFromClientDatas(pois, items);
}

void JXWebCollectionData::setRoutes(QVector<JXClientData>& items)
{
    cleanData(routes);
    webDatasFromClientDatas(routes, items);
}

void JXWebCollectionData::setTracks(QVector<JXClientData>& items)
{
    cleanData(tracks);
    webDatasFromClientDatas(tracks, items);
}

void JXWebCollectionData::setWorkouts(QVector<JXClientData>& items)
{
    cleanData(workouts);
    webDatasFromClientDatas(workouts, items);
}

void JXWebCollectionData::cleanData(QVector<JXWebData*>& list)
{
    // Deletes each pointer and then empties the list, so the list never keeps freed records.
    qDeleteAll(list);
    list.clear();
}

void JXWebCollectionData::webDatasFromClientDatas(QVector<JXWebData*>& out, QVector<JXClientData>& items)
{
    // Appends to out without clearing it. Numbers become decimal text, times become UTC text, and
    // uploaded becomes "1" or "0". The place goes to startPlace. Difficulty, fileSize, trkpts,
    // altitude and the workout fields stay empty.
    for (const JXClientData& item : qAsConst(items)) {
        auto* data = new JXWebData;
        data->id = QString::number(item.id);
        data->name = item.name;
        data->namePix = pictureHex(item.namePicture);
        data->desc = item.desc;
        data->latitude = QString::number(item.latitude);
        data->longitude = QString::number(item.longitude);
        data->category = item.category;
        data->startPlace = item.place;
        data->activityType = QString::number(item.activityType);
        data->startTime = utcText(item.startTime);
        data->endTime = utcText(item.endTime);
        data->distance = QString::number(item.distance);
        data->wrkType = QString::number(item.wrkType);
        data->subType = QString::number(item.subType);
        data->itemId = QString::number(item.itemId);
        data->uploaded = item.uploaded ? QStringLiteral("1") : QStringLiteral("0");
        out.append(data);
    }
}

bool JXWebCollectionData::write(QString path)
{
    QDomDocument doc; // our own: builds output, never parses
    QDomElement root = doc.createElement(QLatin1String(kRootTag));
    doc.appendChild(root);

    struct Section
    {
        const char* tag;
        const QVector<JXWebData*>* records;
        const char* prefix;
    };
    // Sections are written in this order, with each record id prefixed by its letter, so POI id 7
    // becomes "P7"; read maps the same four tags back to the same lists.
    const Section sections[] = {
        {"POI", &pois, "P"}, {"Track", &tracks, "T"}, {"PlanTrip", &routes, "R"}, {"Workout", &workouts, "W"}};
    for (const Section& section : sections) {
        QDomElement sectionElement = doc.createElement(QLatin1String(section.tag));
        root.appendChild(sectionElement);
        for (JXWebData* data : *section.records) {
            QDomElement record = doc.createElement(QStringLiteral("record"));
            appendRecord(data, &doc, &record, QLatin1String(section.prefix));
            sectionElement.appendChild(record);
        }
    }

    // Written beside the target and renamed into place, so a failed write leaves no half document.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        JX_WARNING << "cannot write web collection file" << path << ":" << file.errorString();
        return false;
    }
    // Indents by four spaces per level; a failed write is not checked here, because QSaveFile
    // remembers it and commit then fails.
    file.write(doc.toByteArray(4));
    if (!file.commit()) {
        JX_WARNING << "failed to write web collection file" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

bool JXWebCollectionData::appendRecord(JXWebData* data, QDomDocument* doc, // our own: builds output, never parses
                                       QDomElement* record, QString prefix)
{
    // Every record gets every field, so an empty value is still written as an empty element.
    record->setAttribute(QStringLiteral("id"), xmlText(prefix + data->id));
    record->setAttribute(QStringLiteral("uploaded"), xmlText(data->uploaded));
    appendTextElement(doc, record, QStringLiteral("name"), data->name);
    appendTextElement(doc, record, QStringLiteral("category"), data->category);
    appendTextElement(doc, record, QStringLiteral("name_pix"), data->namePix);
    appendTextElement(doc, record, QStringLiteral("desc"), data->desc);
    // The reader takes longitude, latitude and an optional altitude.
    appendTextElement(doc, record, QStringLiteral("xyz"), data->longitude + QLatin1Char(',') + data->latitude);
    // trkpts is always written as 1000, whatever the record holds.
    appendTextElement(doc, record, QStringLiteral("trkpts"), QStringLiteral("1000"));
    appendTextElement(doc, record, QStringLiteral("start_time"), data->startTime);
    appendTextElement(doc, record, QStringLiteral("end_time"), data->endTime);
    appendTextElement(doc, record, QStringLiteral("difficulty"), data->difficulty);
    appendTextElement(doc, record, QStringLiteral("distance"), data->distance);
    appendTextElement(doc, record, QStringLiteral("activity_type"), data->activityType);
    appendTextElement(doc, record, QStringLiteral("wrk_type"), data->wrkType);
    appendTextElement(doc, record, QStringLiteral("sub_type"), data->subType);
    appendTextElement(doc, record, QStringLiteral("item_id"), data->itemId);
    appendTextElement(doc, record, QStringLiteral("filesize"), data->fileSize);
    // Always true; the caller ignores the result.
    return true;
}

bool JXWebCollectionData::readFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        JX_WARNING << "cannot open web collection file" << path << ":" << file.errorString();
        return false;
    }
    QByteArray bytes = file.readAll();
    static_cast<void>(read(bytes)); // the result says only whether the file opened; read logs a bad document
    file.close();
    return true;
}

bool JXWebCollectionData::read(QByteArray& bytes)
{
    // The server's document is built through the one XML set-up, which refuses a document type declaration before
    // the builder sees it.
    QDomDocument doc; // our own: filled only by GHXmlInput::readDocument
    GHXmlInput input(bytes);
    if (!input.readDocument(doc)) {
        const QString error = input.failure();
        std::fprintf(stdout, "%s\n", error.toLocal8Bit().constData());
        std::fflush(stdout);
        JX_WARNING << "web collection document does not parse:" << error;
        return false;
    }

    const QDomElement root = doc.documentElement();
    std::fputs(root.tagName().toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    // A document with another root is accepted but adds nothing, and read still returns true.
    if (root.tagName() != QLatin1String(kRootTag))
        return true;

    // Unknown sections are skipped, and records are appended to whatever the lists already hold,
    // so a second read adds to the first.
    for (QDomElement section = root.firstChildElement(); !section.isNull(); section = section.nextSiblingElement()) {
        const QString tag = section.tagName();
        QVector<JXWebData*>* records = nullptr;
        if (tag == QLatin1String("POI"))
            records = &pois;
        else if (tag == QLatin1String("Track"))
            records = &tracks;
        else if (tag == QLatin1String("PlanTrip"))
            records = &routes;
        else if (tag == QLatin1String("Workout"))
            records = &workouts;
        else
            continue;

        for (QDomElement record = section.firstChildElement(QStringLiteral("record")); !record.isNull();
             record = record.nextSiblingElement(QStringLiteral("record"))) {
            auto* data = new JXWebData;
            // The id is kept as written, prefix letter included (for example "P7"); a record
            // without one gets "-1".
            data->id = record.attribute(QStringLiteral("id"), QStringLiteral("-1"));
            for (QDomElement field = record.firstChildElement(); !field.isNull(); field = field.nextSiblingElement()) {
                // Workout sections use the smaller tag set; the other three sections share
                // readPlaceField.
                if (records == &workouts)
                    readWorkoutField(data, field);
                else
                    readPlaceField(data, field);
            }
            records->append(data);
        }
    }
    return true;
}

QString JXWebCollectionData::xmlText(const QString& text)
{
    // These are the code points XML 1.0 allows; other control characters, lone surrogates, U+FFFE
    // and U+FFFF are dropped.
    auto allowed = [](uint code) {
        return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
               (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    };

    // Nothing is copied until the first character is dropped; then the text before it is taken,
    // and later kept characters are appended. For example, "a\x01b" gives "ab", and a text with
    // nothing to drop is returned as it is.
    QString result;
    bool dropped = false;
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        // A high surrogate followed by a low one forms a code point of U+10000 or above, which is
        // allowed, so both units are kept and consumed together.
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            if (dropped)
                result.append(c).append(text.at(i + 1));
            ++i;
            continue;
        }
        // A surrogate left here is unpaired and is dropped, as is any disallowed code unit.
        if (allowed(c.unicode()) && !c.isSurrogate()) {
            if (dropped)
                result.append(c);
            continue;
        }
        if (!dropped) {
            result = text.left(i);
            dropped = true;
        }
    }
    return dropped ? result : text;
}
