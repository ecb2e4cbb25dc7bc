/*
 * Tests the GPX reader by writing each input to a temporary directory, reading it into a Recorder
 * and comparing the ordered callbacks with an expected string list. Recorder renders each callback
 * as "name{key=value|...}", so a whole read compares as one list, errors included. The readFile
 * rows cover metadata, routes, tracks, waypoints, namespaces, the creator and version checks, the
 * depth and attribute limits, NUL bytes and declared encodings. Other slots set the reader's
 * members by hand to read GPX-level extensions, pass a document through the writer, reader and
 * writer again, and check that line ends, encodings and texts split into pieces read the same.
 * Every slot writes into m_dir, which initTestCase checks first.
 */
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>

#include "gpx/ghgpx2.h"
#include "gpx/ghgpximportable.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxreader.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "gpx/ghgpxwaypoint.h"
#include "gpx/ghgpxwriter.h"
#include "xml/ghxmlinput.h"

#include "ghtestfiles.h"
#include "ghtestxml.h"

namespace {

using Values = QMap<QString, QString>;

// Writes down every call it gets, a map as its keys and values in key order: "onRoute{name=R|type=7}".
class Recorder : public GHGpxImportable
{
public:
    // Filled in the order the reader calls; start callbacks add their bare name and value
    // callbacks add one rendered string each.
    QStringList calls;

    void setVersion(int version) override { calls << QStringLiteral("setVersion(%1)").arg(version); }
    void startMetadata() override { calls << "startMetadata"; }
    void onMetadata(Values& values) override { record("onMetadata", values); }
    void onMetadataExtensions(Values& values) override { record("onMetadataExtensions", values); }
    void startRoute() override { calls << "startRoute"; }
    void onRoute(Values& values) override { record("onRoute", values); }
    void onRoutePoint(Values& values) override { record("onRoutePoint", values); }
    void startTrack() override { calls << "startTrack"; }
    void startTrackSegment() override { calls << "startTrackSegment"; }
    void onTrackSegment(Values& values) override { record("onTrackSegment", values); }
    void onTrackPoint(Values& values) override { record("onTrackPoint", values); }
    void onWayPoint(Values& values) override { record("onWayPoint", values); }
    void startTraining() override { calls << "startTraining"; }
    void startSensorLog() override { calls << "startSensorLog"; }
    void startLogSegment() override { calls << "startLogSegment"; }
    void onLogPoint(Values& values) override { record("onLogPoint", values); }
    void startWorkoutLog() override { calls << "startWorkoutLog"; }
    void onWorkoutLog(Values& values) override { record("onWorkoutLog", values); }
    void onInterval(Values& values) override { record("onInterval", values); }
    void startLaps() override { calls << "startLaps"; }
    void onLap(Values& values) override { record("onLap", values); }
    void onSummary(Values& values) override { record("onSummary", values); }

    // QMap iterates in key order, so the output is sorted whatever order the reader inserted in:
    // {type=7, name=R} gives "onRoute{name=R|type=7}", and an empty map gives "onRoute{}". Being
    // static, it also lets waypointWithAttributes build expected strings with exactly the same
    // ordering.
    static QString call(const char* name, const Values& values)
    {
        QStringList pairs;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            pairs << it.key() + QLatin1Char('=') + it.value();
        return QStringLiteral("%1{%2}").arg(QLatin1String(name), pairs.join(QLatin1Char('|')));
    }

private:
    // Shared by every override that carries a map; the start callbacks take no values and append
    // their name directly.
    void record(const char* name, const Values& values) { calls << call(name, values); }
};

// The declaration and the gpx start tag.
QByteArray gpxStart(const QByteArray& creator = "vexmor", const QByteArray& version = "2.2.0.3")
{
    // The default namespace written here is the one the rows treat as the reader's own; the "gpx
    // of another namespace" row shows a different URI is refused. Creator and version are pasted
    // unescaped into the attribute values.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"" +
           creator + "\" version=\"" + version + "\">\n";
}

// Rows that need a file cut short use gpxStart alone, without the closing tag added here.
QByteArray gpx(const QByteArray& body, const QByteArray& creator = "vexmor", const QByteArray& version = "2.2.0.3")
{
    return gpxStart(creator, version) + body + "\n</gpx>\n";
}

// Mixes elements of both generations with the unknown foo. The version 2 row expects user and foo
// dropped, sys and its apps kept and trvTime and trvDist as lower-case keys; the version 1 row
// also loses sys and apps. Both apps write the same keys, and the expected app_name=b shows the
// later one wins.
const QByteArray METADATA_EXTENSIONS = "<metadata><extensions>"
                                       "<user><name>Ann</name><weight>60</weight></user>"
                                       "<sys version=\"1.2\">GH2 <apps><app name=\"a\" version=\"1\"/>"
                                       "<app name=\"b\" version=\"2\"/></apps></sys>"
                                       "<sharetype>1</sharetype><acttype subtype=\"3\">2</acttype>"
                                       "<trvTime>60</trvTime><trvDist>1000</trvDist><rtetype>4</rtetype>"
                                       "<poollen>25</poollen><foo>x</foo>"
                                       "</extensions></metadata>";

// The segment's extensions come before its point, yet the version 2 row reports them in
// onTrackSegment after the point. The unknown element nests four levels below the point; its text
// "deep" must not appear, and magvar after it must still be read.
const QByteArray TRACK = "<trk><name>T</name><trkseg><extensions><itvSeg start=\"1\" end=\"2\"/><order>3</order>"
                         "<acttype subtype=\"5\">4</acttype><breaktype>1</breaktype></extensions>"
                         "<trkpt lat=\"1\" lon=\"2\"><ele>5</ele><time>t</time><speed>3</speed><extensions>"
                         "<unknown><a><b><c><d>deep</d></c></b></a></unknown><magvar>9</magvar>"
                         "</extensions></trkpt></trkseg></trk>";

// Shared by the version 1 and version 2 track rows, because the point's own values are the same in
// both.
const QString TRACK_POINT = QStringLiteral("onTrackPoint{ele=5|magvar=9|speed=3|time=t|trkpt_lat=1|trkpt_lon=2}");

// A count of zero gives an empty array; repeated("<x>", 100000) gives 300 000 bytes.
QByteArray repeated(const QByteArray& part, int count)
{
    QByteArray result;
    // Sized once up front, so long repetitions such as the 100 000 nested tags do not reallocate
    // as they grow.
    result.reserve(part.size() * count);
    for (int i = 0; i < count; ++i)
        result += part;
    return result;
}

// Ten entities, each ten times the one before: a billion "lol" if expanded.
QByteArray entityBomb()
{
    // The first entity holds the three-byte text; each later one refers to the one before, so they
    // are declared in rising order.
    QByteArray declarations = "<!ENTITY a0 \"lol\">\n";
    // Nine more entities, a1 to a9, each made of ten references to its predecessor; the expanded
    // a9 would be about three billion bytes.
    for (int i = 1; i < 10; ++i)
        declarations += "<!ENTITY a" + QByteArray::number(i) + " \"" +
                        repeated("&a" + QByteArray::number(i - 1) + ";", 10) + "\">\n";
    // Only a9 is referenced, inside the metadata's desc; the row expects a refusal with no calls,
    // not even setVersion.
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n" + declarations + "]>\n" +
           "<gpx creator=\"vexmor\" version=\"2.0\"><metadata><desc>&a9;</desc></metadata></gpx>\n";
}

// A waypoint tag with lat, lon and further attributes up to the given total.
QByteArray waypointWithAttributes(int total, QString* expectedCall)
{
    // lat and lon already count as two attributes, which is why the loop below starts at 2: total
    // 4 adds a2='2' and a3='3'.
    QByteArray tag = "<wpt lat=\"1\" lon=\"2\"";
    // Keys follow the reader's "wpt_" prefix for waypoint attributes: total 4 expects wpt_a2=2 and
    // wpt_a3=3 besides lat and lon.
    Values values{{"wpt_lat", "1"}, {"wpt_lon", "2"}};
    for (int i = 2; i < total; ++i) {
        // Single quotes here, double quotes on lat and lon, so the rows' replace("='", ...)
        // reaches only these added attributes.
        tag += " a" + QByteArray::number(i) + "='" + QByteArray::number(i) + "'";
        values.insert(QStringLiteral("wpt_a%1").arg(i), QString::number(i));
    }
    *expectedCall = Recorder::call("onWayPoint", values);
    return tag + "/>";
}

using GHTestFiles::readAll;
using GHTestFiles::writeAll;

} // namespace

// QtTest runs the private slots in declaration order, with initTestCase first; a data slot
// supplies the rows for the slot of the same name without "_data".
class TestGHGpxReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readFile_data();
    void readFile();
    void unreadable();
    void gpsbabelFile();
    void gpxExtensions_data();
    void gpxExtensions();
    void writerReaderWriter();
    void repeatedShortTexts();
    void lineEndsAndEncodings_data();
    void lineEndsAndEncodings();
    void textsInPieces_data();
    void textsInPieces();

private:
    // Every slot writes its files here; QTemporaryDir removes the directory and its contents when
    // the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestGHGpxReader::initTestCase()
{
    // QtTest runs no test function when initTestCase fails, so no slot ever writes into a
    // directory that does not exist.
    QVERIFY(m_dir.isValid());
}

void TestGHGpxReader::readFile_data()
{
    // content is written to disk as given, result is what readFile must return and calls is the
    // full recorded sequence, also on failure.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("creator in capitals, version 2")
        << gpx("<metadata><name> Ride </name></metadata>", "VEXMOR") << true
        << QStringList{"setVersion(2)", "startMetadata", "onMetadata{name=Ride}"};
    // The name is trimmed but desc keeps its blanks. The name's own shtname extension becomes
    // name_shtname, author's children take author_ and bounds' attributes bounds_. keywords
    // appears in no key, so it is not read.
    QTest::newRow("metadata: name trimmed, desc kept, author, bounds")
        << gpx("<metadata><name>  Evening ride <extensions><shtname>Eve</shtname></extensions></name>"
               "<desc>  keeps blanks </desc><author><name>Ann</name><email>a@x</email><link>l</link></author>"
               "<time>2020-01-01T00:00:00Z</time><bounds minlat=\"1\" minlon=\"2\" maxlat=\"3\" maxlon=\"4\"/>"
               "<keywords>k</keywords></metadata>")
        << true
        << QStringList{"setVersion(2)", "startMetadata",
                       "onMetadata{author_email=a@x|author_link=l|author_name=Ann|bounds_maxlat=3|bounds_maxlon=4|"
                       "bounds_minlat=1|bounds_minlon=2|desc=  keeps blanks |name=Evening ride|name_shtname=Eve|"
                       "time=2020-01-01T00:00:00Z}"};
    // rtetype is read in both versions: the first-generation writer puts a route's type there.
    QTest::newRow("metadata extensions, version 2: no user, sys with apps, lower-cased names")
        << gpx(METADATA_EXTENSIONS) << true
        << QStringList{"setVersion(2)", "startMetadata",
                       "onMetadataExtensions{acttype=2|acttype_subtype=3|app_name=b|app_version=2|poollen=25|"
                       "rtetype=4|sharetype=1|sys=GH2|sys_version=1.2|trvdist=1000|trvtime=60}",
                       "onMetadata{}"};
    // Version "1.1" gives 1, and the expected map holds only first-generation keys.
    QTest::newRow("metadata extensions, version 1: no second-generation elements")
        << gpx(METADATA_EXTENSIONS, "vexmor", "1.1") << true
        << QStringList{"setVersion(1)", "startMetadata",
                       "onMetadataExtensions{acttype=2|poollen=25|rtetype=4|sharetype=1|trvdist=1000|trvtime=60}",
                       "onMetadata{}"};
    // The route's own texts follow its points in the file, and onRoute comes last with them. The
    // first point's sym reaches no key, and a point with no children yields only its lat and lon.
    QTest::newRow("route: its texts after its points")
        << gpx("<rte><name>R</name><rtept lat=\"1\" lon=\"2\"><name>P</name><sym>s</sym></rtept>"
               "<rtept lat=\"3\" lon=\"4\"/><type>7</type><number>9</number></rte>")
        << true
        << QStringList{"setVersion(2)", "startRoute", "onRoutePoint{name=P|rtept_lat=1|rtept_lon=2}",
                       "onRoutePoint{rtept_lat=3|rtept_lon=4}", "onRoute{name=R|number=9|type=7}"};
    // Attribute keys of itvSeg keep the element's mixed case, unlike trvTime in the metadata;
    // breaktype reaches no key.
    QTest::newRow("track, version 2: segment extensions, a deep unknown element in a point")
        << gpx(TRACK) << true
        << QStringList{"setVersion(2)", "startTrack", "startTrackSegment", TRACK_POINT,
                       "onTrackSegment{acttype=4|acttype_subtype=5|itvSeg_end=2|itvSeg_start=1|order=3}"};
    // Version 1 still reports the segment, but with an empty map.
    QTest::newRow("track, version 1: only the points")
        << gpx(TRACK, "vexmor", "1.1") << true
        << QStringList{"setVersion(1)", "startTrack", "startTrackSegment", TRACK_POINT, "onTrackSegment{}"};
    // Each point's map holds its own values only, whatever the point before it had.
    QTest::newRow("track points: values of an earlier point not carried on")
        << gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\" x=\"3\"><ele>4</ele><cmt>c</cmt><ele>5</ele></trkpt>"
               "<trkpt lat=\"6\"><time>t</time><cmt/></trkpt><trkpt/></trkseg></trk>")
        << true
        << QStringList{"setVersion(2)", "startTrack", "startTrackSegment",
                       "onTrackPoint{cmt=c|ele=5|trkpt_lat=1|trkpt_lon=2|trkpt_x=3}",
                       "onTrackPoint{cmt=|time=t|trkpt_lat=6}", "onTrackPoint{}", "onTrackSegment{}"};
    // tel becomes the same key whether it sits directly in wpt or in its extensions, and type's
    // isCal attribute becomes type_isCal.
    QTest::newRow("waypoints: address directly in wpt or in its extensions")
        << gpx("<wpt lat=\"1\" lon=\"2\"><name>W</name><type isCal=\"0\">1</type><tel>123</tel></wpt>"
               "<wpt lat=\"3\" lon=\"4\"><extensions><tel>456</tel><hnum>7</hnum></extensions></wpt>")
        << true
        << QStringList{"setVersion(2)", "onWayPoint{name=W|tel=123|type=1|type_isCal=0|wpt_lat=1|wpt_lon=2}",
                       "onWayPoint{hnum=7|tel=456|wpt_lat=3|wpt_lon=4}"};
    // readFile passes over the gpx element's own extensions; the gpxExtensions slot reaches their
    // readers directly instead.
    QTest::newRow("GPX-level extensions skipped")
        << gpx("<extensions><ssrlog><logseg><logpt time=\"1\"><hrm>1</hrm></logpt></logseg></ssrlog>"
               "<wrklog id=\"1\"/><laps><lap order=\"1\"/></laps></extensions><wpt lat=\"1\" lon=\"2\"/>")
        << true << QStringList{"setVersion(2)", "onWayPoint{wpt_lat=1|wpt_lon=2}"};
    // Prefix g maps to the expected namespace, so g:wpt and g:name count as wpt and name; the
    // xmlns:h declaration does not appear as a wpt_ key.
    QTest::newRow("prefixed names compared by their local part")
        << QByteArray("<g:gpx xmlns:g=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"2.0\">"
                      "<g:wpt xmlns:h=\"h\" lat=\"1\" lon=\"2\"><g:name>n</g:name></g:wpt></g:gpx>")
        << true << QStringList{"setVersion(2)", "onWayPoint{name=n|wpt_lat=1|wpt_lon=2}"};
    // Names of another vocabulary never stand in for ours, prefixed or in a default namespace of their own.
    QTest::newRow("another namespace's attribute and element in a waypoint")
        << gpx("<wpt xmlns:o=\"http://other.example\" lat=\"10\" o:lat=\"99\" lon=\"2\"><name>W</name>"
               "<extensions><o:name>X</o:name><cmt xmlns=\"http://other.example\">C</cmt></extensions></wpt>")
        << true << QStringList{"setVersion(2)", "onWayPoint{name=W|wpt_lat=10|wpt_lon=2}"};
    // o:desc and o:sharetype are left out, and so is o:name in the route, whose namespace only
    // starts like ours. The expected ele=5 shows that o:ele, under a namespace that differs from
    // ours only in its host, does not replace the point's own ele.
    QTest::newRow("another namespace's elements in metadata, a route and a track point")
        << gpx("<metadata xmlns:o=\"http://other.example\"><name>M</name><o:desc>D</o:desc><extensions>"
               "<o:sharetype>9</o:sharetype><sharetype>1</sharetype></extensions></metadata>"
               "<rte xmlns:o=\"http://www.vexmor.example.other/\"><name>R</name><o:name>X</o:name></rte>"
               "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>5</ele><extensions>"
               "<o:ele xmlns:o=\"http://www.vexmor.examplex/PMZ/2/2\">9</o:ele></extensions></trkpt></trkseg></trk>")
        << true
        << QStringList{"setVersion(2)", "startMetadata", "onMetadataExtensions{sharetype=1}", "onMetadata{name=M}",
                       "startRoute", "onRoute{name=R}", "startTrack", "startTrackSegment",
                       "onTrackPoint{ele=5|trkpt_lat=1|trkpt_lon=2}", "onTrackSegment{}"};
    // The local names match, but the root's namespace is another one, so the file is refused
    // before setVersion.
    QTest::newRow("gpx of another namespace")
        << QByteArray("<gpx xmlns=\"http://other.example\" creator=\"vexmor\" version=\"2.0\">"
                      "<wpt lat=\"1\" lon=\"2\"/></gpx>")
        << false << QStringList();
    // Together with gpx itself, MAX_DEPTH elements are open at the deepest point; they are skipped
    // and the waypoint after them is still read.
    QTest::newRow("elements nested up to the limit are skipped")
        << gpx(repeated("<x>", GHXmlInput::MAX_DEPTH - 1) + repeated("</x>", GHXmlInput::MAX_DEPTH - 1) +
               "<wpt lat=\"1\" lon=\"2\"/>")
        << true << QStringList{"setVersion(2)", "onWayPoint{wpt_lat=1|wpt_lon=2}"};
    // Filled by waypointWithAttributes with the matching expected call; the next three rows reuse
    // both.
    QString callAtLimit;
    // A tag with exactly MAX_ATTRIBUTES_PER_TAG attributes.
    const QByteArray atLimit = waypointWithAttributes(GHXmlInput::MAX_ATTRIBUTES_PER_TAG, &callAtLimit);
    QTest::newRow("a tag with as many attributes as allowed")
        << gpx(atLimit) << true << QStringList{"setVersion(2)", callAtLimit};
    // Blanks between an equals sign and its quote, spread over the bytes the input scans a word at a time.
    QTest::newRow("as many attributes as allowed, blanks after the equals signs")
        << gpx(QByteArray(atLimit).replace("='", "= \n\t'")) << true << QStringList{"setVersion(2)", callAtLimit};

    // Only the pairs of a tag count: those in character data, a comment or a value are none.
    const QByteArray pairs = repeated("x='1' ", GHXmlInput::MAX_ATTRIBUTES_PER_TAG + 1);
    // Each of the three places holds MAX_ATTRIBUTES_PER_TAG + 1 pairs, one more than allowed, so
    // counting any of them would make the read fail. Both desc and the attribute value keep the
    // pairs verbatim, trailing blank included.
    QTest::newRow("attribute-like pairs in a text, a comment and a value")
        << gpx("<metadata><desc>" + pairs + "</desc><!-- " + pairs + "--></metadata><wpt lat=\"1\" lon=\"2\" v=\"" +
               pairs + "\"/>")
        << true
        << QStringList{"setVersion(2)", "startMetadata", "onMetadata{desc=" + QString::fromLatin1(pairs) + "}",
                       "onWayPoint{wpt_lat=1|wpt_lon=2|wpt_v=" + QString::fromLatin1(pairs) + "}"};
    // The extra gt attribute brings the tag one over the limit. A scan that ended the tag at the
    // '>' inside the value would count fewer attributes and accept it; the row expects a refusal
    // with no calls.
    QTest::newRow("a '>' in a value does not end the tag's count")
        << gpx(QByteArray(atLimit).replace("lat=\"1\"", "lat=\"1\" gt=\">\"")) << false << QStringList();
    // A foreign creator whose gpx has children is refused before setVersion.
    QTest::newRow("another creator with children")
        << gpx("<metadata><name>x</name></metadata><wpt lat=\"1\" lon=\"2\"/>", "GPSBabel", "1.1") << false
        << QStringList();
    // A foreign creator with an empty gpx reads as success, though nothing at all is reported.
    QTest::newRow("another creator, empty gpx")
        << QByteArray("<gpx creator=\"other\" version=\"1.1\"/>") << true << QStringList();
    // The version must contain a point: "2" alone is refused, like " 2.0" in the next row.
    QTest::newRow("version without a point")
        << gpx("<wpt lat=\"1\" lon=\"2\"/>", "vexmor", "2") << false << QStringList();
    QTest::newRow("version with a leading blank")
        << gpx("<wpt lat=\"1\" lon=\"2\"/>", "vexmor", " 2.0") << false << QStringList();
    // Only gpx is accepted as the root, even with our creator.
    QTest::newRow("root trncrs") << QByteArray("<trncrs creator=\"vexmor\"><metadata/></trncrs>") << false
                                 << QStringList();
    // No bytes at all count as a failure, not as an empty document.
    QTest::newRow("empty file") << QByteArray() << false << QStringList();
    // The first point, complete before the cut, is already reported; the second point and the
    // segment never are.
    QTest::newRow("cut inside trkseg")
        << gpxStart() + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/><trkpt lat=\"3\" lon=\"4\"><ele>1</ele>" << false
        << QStringList{"setVersion(2)", "startTrack", "startTrackSegment", "onTrackPoint{trkpt_lat=1|trkpt_lon=2}"};
    // startMetadata has been called when the wrong end tag stops the read, but onMetadata never
    // is.
    QTest::newRow("mismatched end tag") << gpx("<metadata><name>x</desc></metadata><wpt lat=\"1\" lon=\"2\"/>") << false
                                        << QStringList{"setVersion(2)", "startMetadata"};
    // The unknown elements open one inside another and close again before the waypoint, which must
    // still be reported.
    QTest::newRow("100 000 nested unknown elements")
        << gpx("<metadata><name>a</name></metadata>" + repeated("<x>", 100000) + repeated("</x>", 100000) +
               "<wpt lat=\"1\" lon=\"2\"/>")
        << true << QStringList{"setVersion(2)", "startMetadata", "onMetadata{name=a}", "onWayPoint{wpt_lat=1|wpt_lon=2}"};
    // Same shape as the row before but with MAX_DEPTH levels; what came before the nesting is
    // reported, then reading stops.
    QTest::newRow("nesting past the limit")
        << gpx("<metadata><name>a</name></metadata>" + repeated("<x>", GHXmlInput::MAX_DEPTH) +
               repeated("</x>", GHXmlInput::MAX_DEPTH) + "<wpt lat=\"1\" lon=\"2\"/>")
        << false << QStringList{"setVersion(2)", "startMetadata", "onMetadata{name=a}"};
    // Refused without any call, so the expansion never reaches the metadata.
    QTest::newRow("entity bomb") << entityBomb() << false << QStringList();
    QString callOverLimit;
    // An empty expected list means the oversized tag is refused before the reader reports even
    // setVersion.
    QTest::newRow("a tag with too many attributes")
        << gpx(waypointWithAttributes(GHXmlInput::MAX_ATTRIBUTES_PER_TAG + 1, &callOverLimit)) << false
        << QStringList();
    // Blanks on both sides of each equals sign of the added attributes must not let the count slip
    // past the limit.
    QTest::newRow("too many attributes, blanks after the equals signs")
        << gpx(waypointWithAttributes(GHXmlInput::MAX_ATTRIBUTES_PER_TAG + 1, &callOverLimit).replace("='", " =  '"))
        << false << QStringList();
    // The input looks for NUL bytes a word at a time: one at each place in a word, and in the bytes after the last
    // whole word.
    for (int at : {0, 3, 7, 8, 12}) {
        // The text is always 16 bytes: at 3 it is "xxx", the NUL, then twelve "y".
        const QByteArray text = QByteArray(at, 'x') + '\0' + QByteArray(15 - at, 'y');
        // The position goes into the row name, since QtTest needs distinct names for the rows.
        QTest::newRow(qPrintable(QStringLiteral("a NUL byte after %1 bytes of a text").arg(at)))
            << gpx("<metadata><desc>" + text + "</desc></metadata>") << false << QStringList();
    }
    // The NUL follows the closing tag and the final line feed, so it sits outside every element.
    QTest::newRow("a NUL byte as the last byte of the file") << gpx("<wpt lat=\"1\" lon=\"2\"/>") + '\0' << false
                                                              << QStringList();
    // Without a byte-order mark only UTF-8 and its ASCII-based kin are read.
    QTest::newRow("UTF-16 without a byte-order mark")
        << QTextCodec::codecForName("UTF-16LE")
               ->fromUnicode(QString::fromUtf8(gpx("<wpt lat=\"1\" lon=\"2\"/>")).replace("UTF-8", "UTF-16"))
               .mid(2) // Qt writes a mark
        << false << QStringList();
    // The byte-order mark says UTF-16 while the declaration names ISO-8859-1; the mismatch is
    // refused.
    QTest::newRow("UTF-16 with a byte-order mark that declares another encoding")
        << QTextCodec::codecForName("UTF-16")->fromUnicode(
               QString::fromUtf8(gpx("<wpt lat=\"1\" lon=\"2\"/>")).replace("UTF-8", "ISO-8859-1"))
        << false << QStringList();
    // The encoding attribute is removed, so only the codec's own bytes say what the file is.
    QTest::newRow("UTF-32") << QTextCodec::codecForName("UTF-32")->fromUnicode(
                                   QString::fromUtf8(gpx("<wpt lat=\"1\" lon=\"2\"/>")).remove(" encoding=\"UTF-8\""))
                            << false << QStringList();
    // A single-byte encoding's bytes are taken only where it defines them, anywhere in the file.
    const QByteArray cafe = gpx("<wpt lat=\"1\" lon=\"2\"><name>Caf\xC3\xA9</name></wpt>");
    // The name's non-ASCII bytes lie outside US-ASCII, so the read fails with no calls.
    QTest::newRow("UTF-8 bytes under a US-ASCII declaration")
        << QByteArray(cafe).replace("UTF-8", "US-ASCII") << false << QStringList();
    // The 100 000-byte desc puts those bytes well into the file; startMetadata is already reported
    // before the refusal, and the lower-case name shows the declared name is matched without
    // regard to case.
    QTest::newRow("UTF-8 bytes under a US-ASCII declaration, past the first read")
        << QByteArray(cafe).replace("UTF-8", "us-ascii").replace("<wpt", "<metadata><desc>" + QByteArray(100000, 'x') +
                                                                        "</desc></metadata><wpt")
        << false << QStringList{"setVersion(2)", "startMetadata"};
    // The name holds a byte the declared charset leaves undefined, so nothing is reported.
    QTest::newRow("a byte ISO-8859-3 does not define")
        << gpx("<wpt lat=\"1\" lon=\"2\"><name>\xA1\xA5</name></wpt>").replace("UTF-8", "ISO-8859-3") << false
        << QStringList();
    // The check needs the declaration's end: one that does not end within the bytes looked at is refused.
    QTest::newRow("a byte ISO-8859-3 does not define, after a long declaration")
        << gpx("<wpt lat=\"1\" lon=\"2\"><name>\xA5</name></wpt>")
               .replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-3\"" + QByteArray(1100, ' '))
        << false << QStringList();
    // Every byte of the name is defined in ISO-8859-3; the expected string gives the characters in
    // UTF-8.
    QTest::newRow("bytes ISO-8859-3 defines") << gpx("<wpt lat=\"1\" lon=\"2\"><name>\xA1\xA6</name></wpt>")
                                                     .replace("UTF-8", "ISO-8859-3")
                                              << true
                                              << QStringList{"setVersion(2)",
                                                             QString::fromUtf8("onWayPoint{name=\xC4\xA6\xC4\xA4|"
                                                                               "wpt_lat=1|wpt_lon=2}")};
    // Every byte maps to one character here, including \x80; under windows-1252 below the same
    // byte gives another character, so the two names must not be read alike.
    QTest::newRow("Latin-1 bytes under an ISO-8859-1 declaration")
        << gpx("<wpt lat=\"1\" lon=\"2\"><name>Caf\xE9\x80</name></wpt>").replace("UTF-8", "ISO-8859-1") << true
        << QStringList{"setVersion(2)", QString::fromUtf8("onWayPoint{name=Caf\xC3\xA9\xC2\x80|wpt_lat=1|wpt_lon=2}")};
    // The name is resolved to its codec, as the parser resolves it: another name of Latin-1, and windows-1252.
    QTest::newRow("Latin-1 bytes under the alias latin1")
        << gpx("<wpt lat=\"1\" lon=\"2\"><name>Caf\xE9</name></wpt>").replace("UTF-8", "latin1") << true
        << QStringList{"setVersion(2)", QString::fromUtf8("onWayPoint{name=Caf\xC3\xA9|wpt_lat=1|wpt_lon=2}")};
    // The alias utf8 is accepted as UTF-8.
    QTest::newRow("UTF-8 bytes under the alias utf8")
        << gpx("<wpt lat=\"1\" lon=\"2\"><name>Caf\xC3\xA9</name></wpt>").replace("UTF-8", "utf8") << true
        << QStringList{"setVersion(2)", QString::fromUtf8("onWayPoint{name=Caf\xC3\xA9|wpt_lat=1|wpt_lon=2}")};
    // Unlike ISO-8859-1 above, \x80 here comes out as a different character in the expected
    // string.
    QTest::newRow("windows-1252 bytes")
        << gpx("<wpt lat=\"1\" lon=\"2\"><name>Caf\xE9 \x80</name></wpt>").replace("UTF-8", "windows-1252")
        << true
        << QStringList{"setVersion(2)",
                       QString::fromUtf8("onWayPoint{name=Caf\xC3\xA9 \xE2\x82\xAC|wpt_lat=1|wpt_lon=2}")};
    // Its second bytes may be ASCII ones, which the scan would take for markup.
    QTest::newRow("a multi-byte encoding") << gpx("<wpt lat=\"1\" lon=\"2\"/>").replace("UTF-8", "Shift_JIS")
                                           << false << QStringList();
    // An empty encoding attribute is refused rather than taken as UTF-8.
    QTest::newRow("an empty encoding name") << gpx("<wpt lat=\"1\" lon=\"2\"/>").replace("UTF-8", "") << false
                                            << QStringList();
    // A name that no codec resolves to is refused.
    QTest::newRow("an encoding no codec knows")
        << gpx("<wpt lat=\"1\" lon=\"2\"/>").replace("UTF-8", "x-unheard-of") << false << QStringList();
    // IBM037 is known, but its bytes for markup characters differ from ASCII, so it is refused.
    QTest::newRow("declared encoding not ASCII-based")
        << gpx("<wpt lat=\"1\" lon=\"2\"/>").replace("UTF-8", "IBM037") << false << QStringList();
}

// What reaches the receiver, in order, and the result.
void TestGHGpxReader::readFile()
{
    // The three columns added in readFile_data, fetched per row.
    QFETCH(QByteArray, content);
    QFETCH(bool, result);
    QFETCH(QStringList, calls);

    // Every row writes to the same path, overwriting the file of the row before.
    const QString path = m_dir.filePath(QStringLiteral("in.gpx"));
    QVERIFY(writeAll(path, content));
    Recorder recorder;
    GHGpxReader reader(&recorder);
    // A failing row must log exactly one warning matching this pattern; QtTest fails the row when
    // an ignored message never arrives, and passing rows must log none of it.
    if (!result)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^cannot (read|open) the GPX file .*: .+")));
    // The return value is checked before the calls, and both must match.
    QCOMPARE(reader.readFile(path), result);
    // Compared on failure as well, so partial output before an error, such as the first track
    // point, is pinned down.
    QCOMPARE(recorder.calls, calls);
}

void TestGHGpxReader::unreadable()
{
    const QString path = m_dir.filePath(QStringLiteral("ok.gpx"));
    QVERIFY(writeAll(path, gpx("<wpt lat=\"1\" lon=\"2\"/>")));
    // Without a receiver even a well-formed file reads as a failure.
    QVERIFY(!GHGpxReader(nullptr).readFile(path));

    Recorder recorder;
    GHGpxReader reader(&recorder);
    // A file that does not exist fails without a single callback.
    QVERIFY(!reader.readFile(m_dir.filePath(QStringLiteral("missing.gpx"))));
    QVERIFY(recorder.calls.isEmpty());
    // Nothing was read, so the version keeps its starting value 0.
    QCOMPARE(reader.version(), 0);
}

// A GPX 1.1 file of another program is not read; the same file claimed as ours reads as version 1, and the version
// stays with the reader through a later file that is refused.
void TestGHGpxReader::gpsbabelFile()
{
    // The test depends on the external gpsbabel program and skips when it is not on the PATH.
    const QString gpsbabel = QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
    if (gpsbabel.isEmpty())
        QSKIP("gpsbabel is not installed");
    const QString csv = m_dir.filePath(QStringLiteral("points.csv"));
    const QString made = m_dir.filePath(QStringLiteral("gpsbabel.gpx"));
    // Two points with names and altitudes in a format gpsbabel reads as unicsv.
    QVERIFY(writeAll(csv, "No,Latitude,Longitude,Name,Altitude\n1,48.1,11.5,Alpha,500\n2,48.2,11.6,Beta,510\n"));
    QProcess process;
    // gpxver=1.1 makes gpsbabel write GPX 1.1, with its own creator.
    process.start(gpsbabel, {"-i", "unicsv", "-f", csv, "-o", "gpx,gpxver=1.1", "-F", made});
    // Waits at most 30 seconds; a hang fails the test rather than blocking it.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray content = readAll(made);
    // These checks establish that gpsbabel wrote GPX 1.1 with waypoints, so the refusal below
    // comes from the reader.
    QVERIFY(content.contains("version=\"1.1\""));
    QVERIFY(content.contains("<wpt "));

    Recorder foreign;
    GHGpxReader foreignReader(&foreign);
    // The creator alone differs from files the reader accepts, and the read is refused with no
    // calls.
    QVERIFY(!foreignReader.readFile(made));
    QVERIFY(foreign.calls.isEmpty());

    const QString claimed = m_dir.filePath(QStringLiteral("claimed.gpx"));
    // Only the creator attribute is rewritten; the rest of gpsbabel's output stays as it was.
    QVERIFY(
        writeAll(claimed, QString::fromUtf8(content)
                              .replace(QRegularExpression(QStringLiteral("creator=\"[^\"]*\"")), "creator=\"vexmor\"")
                              .toUtf8()));
    Recorder recorder;
    GHGpxReader reader(&recorder);
    QVERIFY(reader.readFile(claimed));
    // The version is read as 1 from gpsbabel's "1.1".
    QCOMPARE(reader.version(), 1);
    QCOMPARE(recorder.calls.value(0), QStringLiteral("setVersion(1)"));
    const QStringList waypoints = recorder.calls.filter(QStringLiteral("onWayPoint{"));
    QCOMPARE(waypoints.size(), 2);
    // The first waypoint keeps its name and the second its altitude, 510 from the CSV.
    QVERIFY(waypoints.at(0).contains(QStringLiteral("name=Alpha")));
    QVERIFY(waypoints.at(1).contains(QStringLiteral("ele=510")));

    // Reading the original file again fails, and the reader still reports version 1 from the file
    // before.
    QVERIFY(!reader.readFile(made));
    QCOMPARE(reader.version(), 1);
}

void TestGHGpxReader::gpxExtensions_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("calls");

    // training is the first-generation log; ssrlog, wrklog and laps are second-generation. The
    // rows show which of them each version reads.
    const QByteArray extensions =
        "<extensions>"
        "<training><logpt time=\"9\"><hrm>1</hrm><pwr>2</pwr><pdm>3</pdm><cps>4</cps></logpt></training>"
        "<ssrlog><logseg start=\"0\"><breaktype>1</breaktype><logpt time=\"1\"><hrm>60</hrm><cad>80</cad>"
        "<spd>5</spd><tmp>20</tmp><pwr>200</pwr><brm>1</brm><pdm>3</pdm></logpt></logseg>"
        "<logseg><logpt time=\"2\"/></logseg></ssrlog>"
        "<wrklog id=\"7\" type=\"1\" subtype=\"2\"><interval order=\"1\"><start>0</start><end>60</end></interval>"
        "<lthr>150</lthr><mhr>190</mhr><map>300</map><ftp>250</ftp></wrklog>"
        "<laps><lap order=\"1\" start=\"0\" end=\"60\"><distance>500</distance><speed max=\"9\" avg=\"8\"/>"
        "<rtime>60</rtime><gainaltlen>5</gainaltlen></lap>"
        "<summary start=\"0\" end=\"60\"><hrm max=\"170\" avg=\"140\"/><calorie>40</calorie></summary></laps>"
        "</extensions>";
    // training is absent from the version 2 list. The first segment's breaktype and the log
    // point's pdm reach no key, and the second segment's bare point yields only its time.
    QTest::newRow("version 2: sensor log, workout log, laps")
        << 2 << extensions
        << QStringList{"startSensorLog",
                       "startLogSegment",
                       "onLogPoint{brm=1|cad=80|hrm=60|logpt_time=1|pwr=200|spd=5|tmp=20}",
                       "startLogSegment",
                       "onLogPoint{logpt_time=2}",
                       "startWorkoutLog",
                       "onInterval{end=60|interval_order=1|start=0}",
                       "onWorkoutLog{ftp=250|lthr=150|map=300|mhr=190|wrklog_id=7|wrklog_subtype=2|wrklog_type=1}",
                       "startLaps",
                       "onLap{distance=500|lap_end=60|lap_order=1|lap_start=0|rtime=60|speed_avg=8|speed_max=9}",
                       "onSummary{calorie=40|hrm_avg=140|hrm_max=170|summary_end=60|summary_start=0}"};
    // Version 1 reads only training; its log point keeps pdm and cps, which the version 2 list
    // never shows.
    QTest::newRow("version 1: the training log only")
        << 1 << extensions << QStringList{"startTraining", "onLogPoint{cps=4|hrm=1|logpt_time=9|pdm=3}"};
}

// The readers of the GPX-level extensions, which no file reaches through readFile.
void TestGHGpxReader::gpxExtensions()
{
    QFETCH(int, version);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, calls);

    Recorder recorder;
    GHGpxReader reader(&recorder);
    // No gpx start tag is read here, so nothing calls setVersion and the version is set by hand.
    reader.m_version = version;
    const QString path = m_dir.filePath(QStringLiteral("extensions.xml"));
    QVERIFY(writeAll(path, content));
    // The file holds only the extensions element, with no declaration or gpx root around it.
    GHXmlInput input(path);
    QVERIFY(input.open());
    // The reader takes its XML from m_input, so this must be set before next() or
    // readGpxExtensions are called.
    reader.m_input = &input;
    // Advances until the extensions start tag or the end of input; readGpxExtensions expects to
    // stand on its start tag.
    while (!input.reader().atEnd() && !input.reader().isStartElement())
        reader.next();
    // Reads every child of extensions through to its closing tag.
    reader.readGpxExtensions();
    QVERIFY(!input.reader().hasError());
    // The reader must be left on the extensions end tag, so that a caller can go on with the
    // elements after it.
    QVERIFY(input.reader().isEndElement());
    QCOMPARE(input.reader().name().toString(), QStringLiteral("extensions"));
    QCOMPARE(recorder.calls, calls);
}

void TestGHGpxReader::lineEndsAndEncodings_data()
{
    GHTestXml::addSavedAsRows();
}

// A file saved with other line ends or as UTF-16 reads like its UTF-8 twin with line feeds: every byte reaches the
// parser, which makes each line end one line feed.
void TestGHGpxReader::lineEndsAndEncodings()
{
    // Both columns come from GHTestXml::addSavedAsRows.
    QFETCH(QByteArray, lineEnd);
    QFETCH(QByteArray, encoding);

    // "\xC4\x8D" is U+010D, which UTF-16LE stores as the bytes 0D 01; the emoji takes a surrogate pair.
    const QByteArray content = gpx("<metadata>\n  <name>Tour \xC4\x8Dx\xC4\x8D</name>\n"
                                   "  <desc>first line\nsecond line</desc>\n</metadata>\n"
                                   "<wpt lat=\"1\" lon=\"2\">\n  <name>Caf\xC3\xA9 \xF0\x9F\x98\x80</name>\n"
                                   "  <cmt>a\n\nb</cmt>\n</wpt>");
    // The calls the UTF-8 file with line feeds produces; every variant must yield these.
    const QStringList twinCalls{
        "setVersion(2)", "startMetadata",
        QString::fromUtf8("onMetadata{desc=first line\nsecond line|name=Tour \xC4\x8Dx\xC4\x8D}"),
        QString::fromUtf8("onWayPoint{cmt=a\n\nb|name=Caf\xC3\xA9 \xF0\x9F\x98\x80|wpt_lat=1|wpt_lon=2}")};
    // Returns an empty path when writing fails.
    const auto write = [this](const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("saved.gpx"));
        return writeAll(path, bytes) ? path : QString();
    };
    // A failing QVERIFY here returns only from the lambda, leaving *calls unchanged.
    const auto readCalls = [](const QString& path, QStringList* calls) {
        Recorder recorder;
        QVERIFY(GHGpxReader(&recorder).readFile(path));
        *calls = recorder.calls;
    };
    GHTestXml::compareWithTwin(content, lineEnd, encoding, twinCalls, write, readCalls);
}

void TestGHGpxReader::textsInPieces_data()
{
    GHTestXml::addPiecesRows();
}

// Every text the reader takes, in the metadata and its extensions, the route and its points, the track's segments
// and points and the waypoints, reads the same when it comes in pieces.
void TestGHGpxReader::textsInPieces()
{
    // Filled from the rows of GHTestXml::addPiecesRows.
    QFETCH(QByteArray, split);
    // author holds the loose text "Ana Bee" besides its children, and several texts carry leading
    // or trailing blanks that the reader trims.
    const QByteArray content = gpx(
        "<metadata><name> Lake tour <extensions><shtname>Lake</shtname></extensions></name><desc> all round </desc>"
        "<author>Ana Bee<name>Ana B</name><email>ana at home</email><link>http here</link></author>"
        "<time>2024-05-01T08:30:00Z</time><bounds minlat=\"1\" minlon=\"2\" maxlat=\"3\" maxlon=\"4\"/>"
        "<extensions><sys version=\"1.2\"> GH2 build <apps><app name=\"a\" version=\"1\"/></apps></sys>"
        "<sharetype>12</sharetype><acttype subtype=\"3\">21</acttype><stime>100</stime><etime>200</etime>"
        "<poollen>25</poollen><sctry>CH</sctry><ectry>DE</ectry><splace>Basel town</splace>"
        "<eplace>Loerrach</eplace><trvTime>3600</trvTime><trvDist>1200</trvDist><rtetype>42</rtetype>"
        "</extensions></metadata>"
        "<rte><name>Route one</name><cmt>route remark</cmt><desc>route text</desc><src>by hand</src>"
        "<number>17</number><type>gravel</type>"
        "<rtept lat=\"1\" lon=\"2\"><name>Turn left</name><cmt>point remark</cmt><desc>point text</desc>"
        "<type>turn</type></rtept></rte>"
        "<trk><trkseg><extensions><order>31</order><acttype subtype=\"5\">44</acttype></extensions>"
        "<trkpt lat=\"1\" lon=\"2\"><ele>512.5</ele><cmt>climb</cmt><time>2024-05-01T08:30:01Z</time>"
        "<type>steep</type><magvar>12.5</magvar><speed>33.3</speed></trkpt></trkseg></trk>"
        "<wpt lat=\"1\" lon=\"2\"><name>Cafe Lac</name><cmt>coffee</cmt><desc>by the lake</desc><sym>cup</sym>"
        "<ele>401</ele><time>2024-05-01T09:00:00Z</time><type isCal=\"1\">food</type><tel>0123 45</tel>"
        "<extensions><ctry>CH</ctry><place>Basel</place><road>Main road</road><hnum>12b</hnum></extensions>"
        "</wpt>");
    const QByteArray pieces = GHTestXml::inPieces(content, split);
    // Guards against a split that changes nothing, which would make the comparison below trivially
    // true.
    QVERIFY(pieces != content);
    const auto callsOf = [this](const QByteArray& bytes, QStringList* calls) {
        const QString path = m_dir.filePath(QStringLiteral("pieces.gpx"));
        QVERIFY(writeAll(path, bytes));
        // Each version is linted only when GHTestXml::available() says a linter is there; an empty
        // complaint means the file passed.
        if (GHTestXml::available()) {
            const QString complaint = GHTestXml::lint(path);
            QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
        }
        Recorder recorder;
        QVERIFY(GHGpxReader(&recorder).readFile(path));
        *calls = recorder.calls;
    };
    QStringList whole;
    callsOf(content, &whole);
    // Twelve calls: setVersion, the metadata start and its two value calls, the route's start,
    // point and value call, the track and segment starts, the point, the segment and the waypoint.
    QCOMPARE(whole.size(), 12);
    // The bars around "name=Lake tour" show both that the name was trimmed and that keys sort
    // before and after it.
    QVERIFY(whole.filter(QStringLiteral("onMetadata{")).value(0).contains(QStringLiteral("|name=Lake tour|")));
    // " GH2 build " before the apps element reads trimmed to "GH2 build".
    QVERIFY(whole.filter(QStringLiteral("onMetadataExtensions{")).value(0).contains(QStringLiteral("|sys=GH2 build|")));
    QStringList read;
    callsOf(pieces, &read);
    // The split file must produce exactly the calls of the whole one.
    QCOMPARE(read, whole);
}

// A document of only what the reader reads comes back from a file unchanged, so it is written the same again.
// Short texts that come again are shared between the points: each point still gets its own text, whether it came
// before, shares a slot with another or begins like another one.
void TestGHGpxReader::repeatedShortTexts()
{
    QByteArray points;
    QStringList expected;
    // With 6000 points, ele = i % 5000 repeats the values 0 to 999 for the last thousand points.
    for (int i = 0; i < 6000; ++i) {
        const QString ele = QString::number(i % 5000);
        // Odd i gets a "0" appended, so short texts that begin like others occur: i = 1 gives
        // "70", while i = 98 gives 98·7 % 97 = 7 and stays "7".
        const QString magvar = QString::number(i * 7 % 97) + (i % 2 ? QStringLiteral("0") : QString());
        // Only three lat values, so attribute texts repeat on nearly every point.
        const QString lat = QString::number(i % 3); // attributes too
        points += "<trkpt lat=\"" + lat.toUtf8() + "\" lon=\"8.5\"><ele>" + ele.toUtf8() + "</ele><magvar>" +
                  magvar.toUtf8() + "</magvar></trkpt>\n";
        // One expected line per point, "lat ele magvar", in file order.
        expected << lat + QLatin1Char(' ') + ele + QLatin1Char(' ') + magvar;
    }
    const QString path = m_dir.filePath(QStringLiteral("repeated.gpx"));
    QVERIFY(writeAll(path, gpx("<trk><trkseg>" + points + "</trkseg></trk>")));
    GHGpx2 document;
    // The GHGpx2 document itself is the receiver and builds its tracks from the callbacks.
    QVERIFY(GHGpxReader(&document).readFile(path));
    // All points sit in the one trkseg written above.
    QVERIFY(document.track && document.track->segments.size() == 1);
    QStringList read;
    // The points' own fields, so each one must hold its own text even where the texts repeat.
    for (const GHGpxTrackPoint* point : qAsConst(document.track->segments.at(0)->points))
        read << point->lat + QLatin1Char(' ') + point->ele + QLatin1Char(' ') + point->magvar;
    QCOMPARE(read, expected);
}

void TestGHGpxReader::writerReaderWriter()
{
    GHGpx2 document;
    // Fills fields of both generations, including the second-generation extensions, so the version
    // 2 path is exercised.
    auto* metadata = new GHGpxMetadata;
    document.metadata = metadata;
    metadata->name = "Evening ride";
    metadata->desc = " by the lake ";
    metadata->authorName = "Ann";
    metadata->authorEmail = "ann@example.org";
    metadata->authorLink = "http://example.org/ann";
    metadata->time = "2024-05-01T18:00:00Z";
    metadata->boundsMinLat = "47.1";
    metadata->boundsMinLon = "8.2";
    metadata->boundsMaxLat = "47.3";
    metadata->boundsMaxLon = "8.4";
    metadata->sys = "GH2";
    metadata->sysVersion = "2.1";
    metadata->appName = "app";
    metadata->appVersion = "3";
    metadata->sharetype = "1";
    metadata->sctry = "CH";
    metadata->ectry = "CH";
    metadata->splace = "Zug";
    metadata->eplace = "Baar";
    metadata->acttype = "2";
    metadata->acttypeSubtype = "1";
    metadata->stime = "1714586400";
    metadata->etime = "1714590000";
    metadata->trvtime = "3600";
    metadata->trvdist = "21000";
    metadata->poollen = "25";

    auto* route = new GHGpxRoute;
    document.route = route;
    route->name = "Lake";
    route->cmt = "c";
    route->desc = "d";
    route->src = "s";
    route->type = "3";
    // Two route points with lat 47.1 and 48.1 and names P0 and P1.
    for (int i = 0; i < 2; ++i) {
        auto* point = new GHGpxRoutePoint;
        point->lat = QString::number(47.1 + i);
        point->lon = "8.2";
        point->name = QStringLiteral("P%1").arg(i);
        point->cmt = "c";
        point->desc = "d";
        point->type = "1";
        route->addRoutePoint(point);
    }

    auto* track = new GHGpxTrack;
    document.track = track;
    for (int s = 0; s < 2; ++s) {
        auto* segment = new GHGpxTrackSegment;
        // Only the second segment gets extension values; the first stays empty, so both forms are
        // written and read back.
        if (s == 1) {
            segment->itvSegStart = "0";
            segment->itvSegEnd = "10";
            segment->order = "1";
            segment->acttype = "2";
            segment->acttypeSubtype = "4";
        }
        // Each segment is added before its two points are.
        track->addTrackSegment(segment);
        for (int p = 0; p < 2; ++p) {
            auto* point = new GHGpxTrackPoint;
            point->lat = "47.2";
            point->lon = QString::number(8.2 + p);
            point->ele = "420";
            point->cmt = "c";
            // Times 18:00:00Z and 18:00:01Z for the two points of each segment.
            point->time = "2024-05-01T18:00:0" + QString::number(p) + "Z";
            point->type = "1";
            point->magvar = "2";
            track->addTrackPoint(point);
        }
    }

    auto* waypoint = new GHGpxWayPoint;
    waypoint->lat = "47.2";
    waypoint->lon = "8.3";
    // The name holds markup characters, so the writer must escape them and the reader restore them
    // for the second file to match.
    waypoint->name = "Cafe <&>";
    waypoint->cmt = "c";
    waypoint->desc = "d";
    waypoint->sym = "s";
    waypoint->ele = "430";
    waypoint->time = "2024-05-01T18:30:00Z";
    waypoint->type = "1";
    waypoint->isCal = "0";
    waypoint->tel = "041";
    waypoint->ctry = "CH";
    waypoint->place = "Zug";
    waypoint->road = "Seestrasse";
    waypoint->hnum = "1";
    document.waypoints.append(waypoint);

    const QString first = m_dir.filePath(QStringLiteral("first.gpx"));
    // The writer is given the string "1.0" and the document to write.
    QVERIFY(GHGpxWriter(QStringLiteral("1.0"), &document).writeFile(first));

    GHGpx2 back;
    GHGpxReader reader(&back);
    QVERIFY(reader.readFile(first));
    // The reader takes the first file as version 2, so the second-generation fields are read back.
    QCOMPARE(reader.version(), 2);
    const QString second = m_dir.filePath(QStringLiteral("second.gpx"));
    // Written from what was read, so any field lost or changed on the way makes this file differ.
    QVERIFY(GHGpxWriter(QStringLiteral("1.0"), &back).writeFile(second));

    const QByteArray written = readAll(first);
    // These checks show second-generation elements were written at all, so the equality below is
    // not met by two files that both leave them out.
    QVERIFY(written.contains("<trvTime>3600</trvTime>"));
    QVERIFY(written.contains("<hnum>1</hnum>"));
    // Byte for byte the same as the first file.
    QCOMPARE(readAll(second), written);
}

// Expands to a main that runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestGHGpxReader)
#include "tst_ghgpxreader.moc"
