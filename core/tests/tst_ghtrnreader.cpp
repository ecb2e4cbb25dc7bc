/*
 * Tests that GHTrnReader reads a course XML file and reports what it takes to a GHTrnImportable
 * receiver, as paired start and on calls carrying flat key-value maps. A Recorder receiver logs
 * every call as one line and keeps each map, so tests can compare the call order, the exact keys
 * or one value. Each test writes its bytes to a new numbered file in a temporary directory, binds
 * a fresh reader to a recorder and checks what readFile returns. The cases cover key prefixes,
 * languages, namespaces, texts split into pieces, malformed or oversized input, encodings and very
 * deep nesting.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <cstring>

#include "training/ghtrnimportable.h"
#include "training/ghtrnreader.h"
#include "xml/ghxmlinput.h"

#include "ghtestfiles.h"
#include "ghtestxml.h"

namespace {

// Every call as a line: the operation's name, then for the on calls the map as "key=value" pairs.
class Recorder : public GHTrnImportable
{
public:
    // One entry per call, in call order. A start call is just its name; an on call is its name, a
    // space, then the map's pairs joined by ';', as record builds them.
    QStringList events;
    // Holds only the on calls, each with its map. A value containing ';' or '=' can still be
    // compared exactly here, which the joined event line would not allow.
    QList<QPair<QString, QMap<QString, QString>>> maps;

    // Keeps the first space-separated word of each event, so tests compare the sequence of calls
    // without their payloads. A start event has no space and stays whole.
    QStringList calls() const
    {
        QStringList names;
        for (const QString& event : events)
            names << event.section(QLatin1Char(' '), 0, 0);
        return names;
    }

    // The map of the last such call, or an empty one.
    QMap<QString, QString> last(const QString& call) const
    {
        // Walks backward so that a repeated call yields the later map; for example, with two
        // workouts it returns the second onWorkout map.
        for (int i = maps.size() - 1; i >= 0; --i) {
            if (maps.at(i).first == call)
                return maps.at(i).second;
        }
        // An empty map reports every key as absent, so a caller has to check calls() first, as
        // values does, to tell "no such call" from "no such key".
        return {};
    }

    void startMetadata() override { events << QStringLiteral("startMetadata"); }
    void onMetadata(QMap<QString, QString>& values) override { record(QStringLiteral("onMetadata"), values); }
    void startWorkout() override { events << QStringLiteral("startWorkout"); }
    void onWorkout(QMap<QString, QString>& values) override { record(QStringLiteral("onWorkout"), values); }
    void startInterval() override { events << QStringLiteral("startInterval"); }
    void startTarget() override { events << QStringLiteral("startTarget"); }
    void onTarget(QMap<QString, QString>& values) override { record(QStringLiteral("onTarget"), values); }
    void startDuration() override { events << QStringLiteral("startDuration"); }
    void onDuration(QMap<QString, QString>& values) override { record(QStringLiteral("onDuration"), values); }
    void onInterval(QMap<QString, QString>& values) override { record(QStringLiteral("onInterval"), values); }

private:
    // QMap iterates in ascending key order, so the line does not depend on the order in which the
    // reader filled the map; {b=2, a=1} becomes "onX a=1;b=2".
    void record(const QString& call, const QMap<QString, QString>& values)
    {
        QStringList pairs;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            pairs << it.key() + QLatin1Char('=') + it.value();
        events << call + QLatin1Char(' ') + pairs.join(QLatin1Char(';'));
        maps.append({call, values});
    }
};

// Shared prolog and root start tag for most fixtures; each test appends its body and the closing
// root tag. Bodies placed inside it inherit the root's default namespace, so their unprefixed
// names count as the reader's own.
const QByteArray kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<trncrs xmlns=\"http://www.vexmor.example/WRK/1/3\" creator=\"vexmor\" version=\"1.0\">\n";

} // namespace

class TestGHTrnReader : public QObject
{
    Q_OBJECT

private:
    // Every fixture lives in this directory, which goes away with the test object. m_files numbers
    // the files so that no fixture overwrites another during a run.
    QTemporaryDir m_scratch;
    int m_files = 0;

    QString fixture(const QByteArray& content)
    {
        // The pre-increment makes the first file course1.xml, then course2.xml and so on; the
        // returned path is what readFile is given.
        return GHTestFiles::fixture(m_scratch.filePath(QStringLiteral("course%1.xml").arg(++m_files)), content);
    }

private slots:
    void callOrderAndKeys()
    {
        // Mixes what the reader keeps with what it must pass over: a shtname directly under
        // metadata, an unknown element holding a nested wrk and itv, and a child element inside
        // target. None of these may add a call or a key to the expected list below.
        const QString path = fixture(kHeader + R"(
  <metadata>
    <shtname>stray</shtname>
    <name>Spring plan<shtname>Spring</shtname>
    </name>
    <desc>Base</desc>
    <author>Coach<shtname>C</shtname></author>
    <time>2020-03-01T08:00:00Z</time>
    <sys major="1" minor="2" buildmajor="3" buildminor="4">GH2</sys>
  </metadata>
  <extra><deep><wrk id="98"/><deeper>x</deeper></deep></extra>
  <wrk id="7" orgid="3" daily="1" repeat="2" type="0" subtype="1" listOrder="5">
    <acttype>1</acttype>
    <name>Tempo</name>
    <unknown a="1"><wrk id="99"/><itv/></unknown>
    <route id="12">Lake loop</route>
    <itv id="1" needLap="true">
      <name>Warm up</name>
      <target type="hr" low="100" high="140" ishardcon="true"><child><itv/></child></target>
      <duration type="time" value="600" ismanual="false">
        <segidx start="1" end="9"/>
        <location lat="48.1" lon="11.5"/>
      </duration>
      <goto repeat="3">0</goto>
      <logreso>2</logreso>
    </itv>
  </wrk>
</trncrs>
)");
        Recorder recorder;
        GHTrnReader reader(&recorder);
        QVERIFY(reader.readFile(path));
        // Attributes are keyed as element_attribute (wrk_id, itv_needLap, sys_major); a shtname
        // nested in name or author becomes name_shtname or author_shtname; segidx and location
        // inside duration flatten to segidx_start and location_lat. Texts are trimmed, so "Spring
        // plan" loses the line break after its nested shtname. Each on call follows the on calls
        // of its children: onTarget and onDuration come before onInterval, which comes before
        // onWorkout.
        const QStringList expected = {
            "startMetadata",
            "onMetadata author=Coach;author_shtname=C;desc=Base;name=Spring plan;name_shtname=Spring;sys=GH2;"
            "sys_buildmajor=3;sys_buildminor=4;sys_major=1;sys_minor=2;time=2020-03-01T08:00:00Z",
            "startWorkout",
            "startInterval",
            "startTarget",
            "onTarget target_high=140;target_ishardcon=true;target_low=100;target_type=hr",
            "startDuration",
            "onDuration duration_ismanual=false;duration_type=time;duration_value=600;location_lat=48.1;"
            "location_lon=11.5;segidx_end=9;segidx_start=1",
            "onInterval goto=0;goto_repeat=3;itv_id=1;itv_needLap=true;logreso=2;name=Warm up",
            "onWorkout acttype=1;name=Tempo;route=Lake loop;route_id=12;wrk_daily=1;wrk_id=7;wrk_listOrder=5;"
            "wrk_orgid=3;wrk_repeat=2;wrk_subtype=1;wrk_type=0",
        };
        QCOMPARE(recorder.events, expected);

        // The same reader reads again from the start.
        Recorder again;
        GHTrnReader second(&again);
        QVERIFY(!second.readFile(fixture("<gpx/>")));
        QVERIFY(second.readFile(path));
        QCOMPARE(again.events, expected);
    }

    void textsInPieces_data()
    {
        // The rows come from GHTestXml; each supplies a split value that inPieces uses to cut the
        // content.
        GHTestXml::addPiecesRows();
    }

    // Every text the reader takes, in the metadata, a workout and its intervals, reads the same when it comes in
    // pieces.
    void textsInPieces()
    {
        QFETCH(QByteArray, split);
        const QByteArray content = kHeader + "<metadata><name>Spring plan<shtname>Spring</shtname></name>"
                                             "<desc>Base weeks</desc><author>Coach Ann<shtname>CA</shtname></author>"
                                             "<time>2020-03-01T08:00:00Z</time><sys major=\"1\">GH2 build</sys>"
                                             "</metadata>"
                                             "<wrk id=\"7\"><acttype>12</acttype><name lang=\"ENG\">Tempo run"
                                             "<shtname>Tempo</shtname></name><name lang=\"GER\">Tempolauf</name>"
                                             "<desc lang=\"ENG\">Hard work</desc><time>2020-03-02T08:00:00Z</time>"
                                             "<route id=\"12\">Lake loop</route>"
                                             "<itv id=\"1\"><name>Warm up</name><target type=\"hr\" low=\"1\"/>"
                                             "<duration type=\"time\" value=\"600\"/><goto repeat=\"3\">10</goto>"
                                             "<logreso>25</logreso></itv></wrk></trncrs>\n";
        const QByteArray pieces = GHTestXml::inPieces(content, split);
        // If the split left the bytes unchanged, the comparison below would prove nothing, so such
        // a row fails here.
        QVERIFY(pieces != content);
        const auto eventsOf = [this](const QByteArray& bytes) {
            const QString path = fixture(bytes);
            // When xmllint is present, a fixture it rejects yields the linter's message in place
            // of events. A bad split then fails the comparison with that message rather than with
            // a reader result.
            if (GHTestXml::available() && !GHTestXml::lint(path).isEmpty())
                return QStringList{GHTestXml::lint(path)};
            Recorder recorder;
            GHTrnReader reader(&recorder);
            // A failed read becomes a single "not read" line, which no list of events can equal.
            return reader.readFile(path) ? recorder.events : QStringList{QStringLiteral("not read")};
        };
        const QStringList whole = eventsOf(content);
        // Ten calls: start and on for the metadata, startWorkout, startInterval, start and on for
        // the target, start and on for the duration, onInterval, then onWorkout.
        QCOMPARE(whole.size(), 10);
        // The trailing ';' checks that the metadata name ends exactly at its nested shtname and
        // takes nothing after it.
        QVERIFY(whole.at(1).contains(QStringLiteral("name=Spring plan;")));
        QCOMPARE(eventsOf(pieces), whole);
    }

    // One element in a workout, interval or metadata and the value it leaves under a key; "-" for no key.
    void values_data()
    {
        // Each row names the call whose last map is inspected; a value of "-" means the key must
        // be absent.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");

        // Two descs tagged with a language merge into one value. Each part gets a backslash and
        // its language code in upper case, so "eng" becomes "\ENG".
        QTest::newRow("desc in two languages")
            << QByteArray("<wrk><desc lang=\"eng\">Easy</desc><desc lang=\"deu\">Locker</desc></wrk>") << "onWorkout"
            << "desc" << "\\ENG Easy\\DEU Locker";
        // A desc without a language replaces the tagged one that came before it rather than
        // joining it.
        QTest::newRow("desc with, then without lang")
            << QByteArray("<wrk><desc lang=\"eng\">Easy</desc><desc>Plain</desc></wrk>") << "onWorkout" << "desc"
            << "Plain";
        // An empty lang attribute counts as no language, so the text gets no prefix.
        QTest::newRow("desc with an empty lang")
            << QByteArray("<wrk><desc lang=\"\">Plain</desc></wrk>") << "onWorkout" << "desc" << "Plain";
        // The nested shtname takes its parent name's language prefix, and the line break after it
        // is trimmed from the name.
        const QByteArray nameWithLang = "<wrk><name lang=\"eng\">Tempo<shtname>TMP</shtname>\n    </name></wrk>";
        QTest::newRow("name with lang") << nameWithLang << "onWorkout" << "name" << "\\ENG Tempo";
        QTest::newRow("its shtname") << nameWithLang << "onWorkout" << "name_shtname" << "\\ENG TMP";
        QTest::newRow("name and shtname as we write them")
            << QByteArray("<wrk>\n    <name>Tempo<shtname>TMP</shtname>\n    </name>\n  </wrk>") << "onWorkout"
            << "name" << "Tempo";
        // The CDATA section and the comment split the text into runs, which are joined into one
        // value.
        QTest::newRow("name in runs split by CDATA and a comment")
            << QByteArray("<wrk><name>Tom <![CDATA[&]]> Je<!-- x -->rry</name></wrk>") << "onWorkout" << "name"
            << "Tom & Jerry";
        // A shtname counts only inside a name, so one placed directly in wrk or metadata leaves no
        // name_shtname key.
        QTest::newRow("shtname directly in wrk")
            << QByteArray("<wrk><shtname>S</shtname><name>N</name></wrk>") << "onWorkout" << "name_shtname" << "-";
        // Language prefixes apply to workout names only; an interval's name is kept as its bare
        // text.
        QTest::newRow("interval name with lang stays plain")
            << QByteArray("<wrk><itv><name lang=\"eng\">Warm up</name></itv></wrk>") << "onInterval" << "name"
            << "Warm up";
        QTest::newRow("shtname directly in metadata")
            << QByteArray("<metadata><shtname>S</shtname><name>N</name></metadata>") << "onMetadata"
            << "name_shtname" << "-";
        const QByteArray metadataName = "<metadata>\n  <name>Plan<shtname>P</shtname>\n  </name>\n</metadata>";
        QTest::newRow("metadata name as we write it") << metadataName << "onMetadata" << "name" << "Plan";
        QTest::newRow("metadata short name") << metadataName << "onMetadata" << "name_shtname" << "P";
        QTest::newRow("author's short name")
            << QByteArray("<metadata><author>Coach<shtname>C</shtname></author></metadata>") << "onMetadata"
            << "author_shtname" << "C";
        // Names of another vocabulary never stand in for ours; ours count under any prefix.
        QTest::newRow("another namespace's id")
            << QByteArray("<wrk xmlns:o=\"http://other.example\" id=\"1\" o:id=\"9\"/>") << "onWorkout"
            << "wrk_id" << "1";
        QTest::newRow("another namespace's name in a workout")
            << QByteArray("<wrk xmlns:o=\"http://other.example\"><name>N</name><o:name>X</o:name></wrk>")
            << "onWorkout" << "name" << "N";
        // Namespaces are compared as whole strings, so a namespace string that merely begins with
        // the reader's own is foreign.
        QTest::newRow("a namespace that only starts like ours")
            << QByteArray("<wrk><name>N</name><name xmlns=\"http://www.vexmor.example.other/WRK/1/3\">X</name></wrk>")
            << "onWorkout" << "name" << "N";
        QTest::newRow("another namespace's interval attribute")
            << QByteArray("<wrk><itv xmlns:o=\"http://other.example\" o:id=\"9\"/></wrk>") << "onInterval" << "itv_id"
            << "-";
        QTest::newRow("another namespace's desc in metadata")
            << QByteArray("<metadata><desc>D</desc><desc xmlns=\"http://other.example\">X</desc></metadata>")
            << "onMetadata" << "desc" << "D";
        // The prefix does not matter; the w prefix maps to the reader's namespace, so its elements
        // and attributes count.
        QTest::newRow("our namespace under a prefix")
            << QByteArray("<w:wrk xmlns:w=\"http://www.vexmor.example/WRK/1/3\" w:id=\"3\"><w:name>N</w:name></w:wrk>")
            << "onWorkout" << "name" << "N";
        // Text inside a child element of target adds no key, while target's own attributes are
        // still taken.
        QTest::newRow("text inside target is ignored")
            << QByteArray("<wrk><itv><target type=\"hr\"><x>1</x></target></itv></wrk>") << "onTarget"
            << "target_type" << "hr";
    }

    void values()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, call);
        QFETCH(QString, key);
        QFETCH(QString, value);
        Recorder recorder;
        GHTrnReader reader(&recorder);
        // Each body is wrapped in kHeader's root, so it reads in the reader's namespace unless it
        // declares another.
        QVERIFY(reader.readFile(fixture(kHeader + body + "</trncrs>")));
        QVERIFY(recorder.calls().contains(call));
        const QMap<QString, QString> values = recorder.last(call);
        // "-" separates an absent key from an empty value; on failure, the message shows whatever
        // value was found.
        if (value == QLatin1String("-"))
            QVERIFY2(!values.contains(key), qPrintable(values.value(key)));
        else
            QCOMPARE(values.value(key), value);
    }

    // Whole files: the result and the calls that got through.
    void files_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("calls");

        const QStringList none;
        // Each row gives the bytes, the expected result of readFile and the calls made before the
        // read ended.
        QTest::newRow("empty file") << QByteArray() << false << none;
        QTest::newRow("root not trncrs") << QByteArray("<?xml version=\"1.0\"?><gpx creator=\"vexmor\"/>") << false
                                         << none;
        // A root with no children succeeds even without a prolog or a namespace, and makes no
        // call.
        QTest::newRow("our root without children") << QByteArray("<trncrs creator=\"vexmor\"/>") << true << none;
        // A creator other than the reader's own is accepted only while the root stays empty; with
        // any child, the file is refused before a single call is made.
        QTest::newRow("other creator without children")
            << QByteArray("<trncrs creator=\"other\"></trncrs>") << true << none;
        QTest::newRow("other creator with children")
            << QByteArray("<trncrs creator=\"other\"><wrk/></trncrs>") << false << none;
        // The creator is compared with case, so a different capital letter counts as another
        // creator.
        QTest::newRow("creator differs in case")
            << QByteArray("<trncrs creator=\"Vexmor\"><wrk/></trncrs>") << false << none;
        QTest::newRow("not XML") << QByteArray("PK\x03\x04 binary") << false << none;
        // In a file cut short, the start calls made before the cut stand, but no on call comes for
        // the unclosed itv and wrk, and readFile still returns false.
        QTest::newRow("cut inside itv")
            << kHeader + "<wrk id=\"1\"><name>A</name><itv id=\"1\"><name>Warm" << false
            << QStringList{"startWorkout", "startInterval"};
        // The first workout closes and is delivered in full before the cut inside the second.
        QTest::newRow("cut inside the second workout")
            << kHeader + "<wrk id=\"1\"></wrk><wrk id=\"2\"><itv><target type=\"hr\"/>" << false
            << QStringList{"startWorkout", "onWorkout", "startWorkout", "startInterval", "startTarget", "onTarget"};
        // Each entity repeats the previous one 16 times, so e would expand to 16^4 copies of a's
        // 64 characters, 4,194,304 characters in all. The reader refuses the file before making
        // any call.
        QTest::newRow("entity expansion bomb") << QByteArray(R"(<?xml version="1.0"?>
<!DOCTYPE trncrs [
  <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
  <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
  <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
  <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
]>
<trncrs creator="vexmor"><wrk><name>&e;</name></wrk></trncrs>)") << false
                                               << none;
        // All the attributes are empty, so only their number, not their size, can cause the
        // refusal.
        QByteArray crowded = "<trncrs creator=\"vexmor\"><wrk";
        for (int i = 0; i < 65; ++i)
            crowded += " a" + QByteArray::number(i) + "=\"\"";
        QTest::newRow("a tag with 65 attributes") << crowded + "/></trncrs>" << false << none;
        // Only a tag's own pairs count, not those in a text.
        QTest::newRow("65 attribute-like pairs in a name")
            << kHeader + "<wrk><name>" + QByteArray("x='1' ").repeated(65) + "</name></wrk></trncrs>" << true
            << QStringList{"startWorkout", "onWorkout"};
        // The declared encoding governs the file: bytes outside ASCII under a US-ASCII declaration
        // fail the read with no calls.
        QTest::newRow("UTF-8 bytes under a US-ASCII declaration")
            << QByteArray(kHeader).replace("UTF-8", "US-ASCII") + "<wrk><name>Caf\xC3\xA9</name></wrk></trncrs>"
            << false << none;
        // The 1100 spaces make the declaration far longer than usual, yet the declared encoding
        // still governs the bytes after it, and a byte undefined in that encoding fails the read.
        QTest::newRow("a byte ISO-8859-3 does not define, after a long declaration")
            << QByteArray(kHeader).replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-3\"" + QByteArray(1100, ' ')) +
                   "<wrk><name>\xA5</name></wrk></trncrs>"
            << false << none;
    }

    void files()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QFETCH(QStringList, calls);
        Recorder recorder;
        GHTrnReader reader(&recorder);
        // Both the result and the calls are checked, so a refusal that comes after a delivered
        // call would fail even when readFile returns false.
        QCOMPARE(reader.readFile(fixture(content)), ok);
        QCOMPARE(recorder.calls(), calls);
    }

    void missingFileOrReceiver()
    {
        Recorder recorder;
        GHTrnReader reader(&recorder);
        // A path with no file behind it fails.
        QVERIFY(!reader.readFile(m_scratch.filePath(QStringLiteral("missing.xml"))));
        // A reader with no receiver fails even on a well-formed file; the recorder is untouched
        // throughout.
        GHTrnReader unbound(nullptr);
        QVERIFY(!unbound.readFile(fixture(kHeader + "</trncrs>")));
        QVERIFY(recorder.events.isEmpty());
    }

    // The text is capped; a file at the cap is still read, one over it is refused before anything is delivered.
    void sizeCap()
    {
        const QByteArray head = "<trncrs creator=\"vexmor\"><wrk><name>Big</name></wrk>";
        const QByteArray tail = "</trncrs>";
        // Made in place and grown on the disk: every copy of 64 MiB in memory cost more than the read itself.
        QByteArray atCap(int(GHXmlInput::MAX_BYTES), ' ');
        std::memcpy(atCap.data(), head.constData(), size_t(head.size()));
        std::memcpy(atCap.data() + atCap.size() - tail.size(), tail.constData(), size_t(tail.size()));
        QCOMPARE(qint64(atCap.size()), GHXmlInput::MAX_BYTES);
        const QString path = fixture(atCap);
        // Frees the buffer once the file is written, so it is not held during the read.
        atCap.clear();
        Recorder recorder;
        GHTrnReader reader(&recorder);
        QVERIFY(reader.readFile(path));
        QCOMPARE(recorder.last(QStringLiteral("onWorkout")).value(QStringLiteral("name")), QStringLiteral("Big"));

        // A blank after the root element, where XML allows one: the file is still well-formed, only too long.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(" "), qint64(1));
        file.close();
        // The file is now exactly one byte over the cap.
        QCOMPARE(QFileInfo(path).size(), GHXmlInput::MAX_BYTES + 1);
        Recorder refused;
        GHTrnReader second(&refused);
        QVERIFY(!second.readFile(path));
        // No calls at all: the size check comes before any element is delivered.
        QVERIFY(refused.events.isEmpty());
    }

    void lineEndsAndEncodings_data()
    {
        // The rows come from GHTestXml; each supplies a line end and an encoding for the saved
        // file.
        GHTestXml::addSavedAsRows();
    }

    // A course saved with other line ends or as UTF-16 reads like its UTF-8 twin with line feeds.
    void lineEndsAndEncodings()
    {
        QFETCH(QByteArray, lineEnd);
        QFETCH(QByteArray, encoding);

        // "\xC4\x8D" is U+010D, which UTF-16LE stores as the bytes 0D 01; the emoji takes a surrogate pair.
        const QByteArray content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<trncrs creator=\"vexmor\" version=\"1.0\">\n<wrk id=\"1\">\n"
                                   "  <name>\xC4\x8Dx\xC4\x8D</name>\n  <desc lang=\"eng\">a\nb</desc>\n"
                                   "  <itv id=\"1\">\n    <name>c\n\n\xF0\x9F\x98\x80</name>\n  </itv>\n</wrk>\n</trncrs>\n";
        // The expected calls of the line-feed UTF-8 file: the desc keeps its inner line feed and
        // the interval name its two, each a single "\n".
        const QStringList twinEvents{
            "startWorkout", "startInterval", QString::fromUtf8("onInterval itv_id=1;name=c\n\n\xF0\x9F\x98\x80"),
            QString::fromUtf8("onWorkout desc=\\ENG a\nb;name=\xC4\x8Dx\xC4\x8D;wrk_id=1")};
        const auto write = [this](const QByteArray& bytes) { return fixture(bytes); };
        const auto readEvents = [](const QString& path, QStringList* events) {
            Recorder recorder;
            // On failure, QVERIFY returns from this lambda, not from the test function, and leaves
            // events unset.
            QVERIFY(GHTrnReader(&recorder).readFile(path));
            *events = recorder.events;
        };
        GHTestXml::compareWithTwin(content, lineEnd, encoding, twinEvents, write, readEvents);
    }

    // A foreign subtree nested 100 000 deep is passed over and reading goes on behind it.
    void deepUnknownSubtree()
    {
        // The x subtree sits inside the first workout before its name; the y subtree sits at root
        // level between the two workouts.
        const int depth = 100000;
        QByteArray content = kHeader + "<wrk id=\"1\">";
        content += QByteArray("<x>").repeated(depth) + QByteArray("</x>").repeated(depth);
        content += "<name>After</name></wrk>";
        content += QByteArray("<y>").repeated(depth) + QByteArray("</y>").repeated(depth);
        content += "<wrk id=\"2\"/></trncrs>";
        Recorder recorder;
        GHTrnReader reader(&recorder);
        QVERIFY(reader.readFile(fixture(content)));
        // Neither subtree causes a call, and both workouts are delivered.
        QCOMPARE(recorder.calls(), QStringList({"startWorkout", "onWorkout", "startWorkout", "onWorkout"}));
        // The first map's name shows that reading went on inside the same workout after the 100
        // 000-level subtree.
        QCOMPARE(recorder.maps.first().second.value(QStringLiteral("name")), QStringLiteral("After"));
    }
};

QTEST_GUILESS_MAIN(TestGHTrnReader)
#include "tst_ghtrnreader.moc"
