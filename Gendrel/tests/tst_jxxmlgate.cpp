#include <QtTest>

#include <QBuffer>
#include <QDomDocument>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QXmlStreamWriter>

#include <functional>
#include <type_traits>
#include <utility>

#include "gpx/ghgpx2.h"
#include "gpx/ghgpxreader.h"
#include "jxsharetable.h"
#include "profile/jxprofiledata.h"
#include "ridelog/ghstatisticreader.h"
#include "ridelog/ghtracelog.h"
#include "ridelog/ghtripstatistic.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnreader.h"
#include "webdata/jxwebcollectiondata.h"
#include "xml/ghxmlinput.h"
#include "xml/ghxmlsupport.h"

namespace {

const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Callers get the gate's reader read-only: none can feed it (setDevice, addData) past the checks.
static_assert(std::is_const<std::remove_reference_t<decltype(std::declval<GHXmlInput&>().reader())>>::value,
              "the gate hands out a reader that can be fed");

// A reader of outside XML: its name, a document body it reads (no declaration), and a read of a document as that
// reader takes it (a file or bytes); true when it was read.
struct Reader
{
    const char* name;
    QByteArray body;
    std::function<bool(const QString& path, const QByteArray& bytes)> read;
};

QByteArray withoutDeclaration(const QByteArray& document)
{
    return document.mid(document.indexOf('\n') + 1);
}

QList<Reader> readers()
{
    return {
        {"GPX", withoutDeclaration(JXShareTable::kRoute),
         [](const QString& path, const QByteArray&) {
             GHGpx2 gpx;
             return GHGpxReader(&gpx).readFile(path);
         }},
        {"training course", withoutDeclaration(JXShareTable::course(JXShareTable::workout("43"))),
         [](const QString& path, const QByteArray&) {
             GHTrncrs course;
             return GHTrnReader(&course).readFile(path);
         }},
        {"statistics", "<laps><lap order=\"1\" start=\"2024-05-01 08:30:00\"></lap></laps>",
         [](const QString& path, const QByteArray&) {
             QList<GHTripStatistic*> list;
             const bool read = GHStatisticReader(&list).read(path);
             qDeleteAll(list);
             return read;
         }},
        {"workout log", "<wrklog id=\"5\"><itvlog/></wrklog>",
         [](const QString& path, const QByteArray&) {
             GHXmlInput input(path);
             quint32 wid = 0;
             return input.open() && GHTraceLog::workoutOfLog(input, wid) && wid == 5;
         }},
        {"ride side file", "<logsum><trip dist=\"1\"></trip></logsum>",
         [](const QString& path, const QByteArray&) {
             QBuffer out;
             out.open(QIODevice::WriteOnly);
             QXmlStreamWriter writer(&out);
             return GHXmlSupport::copyXmlFile(writer, path);
         }},
        {"profile", "<settings><property name=\"Weight\" value=\"70\"/></settings>",
         [](const QString&, const QByteArray& bytes) {
             QMap<QString, QString> map;
             return JXProfileReaderXML::parse(bytes, QStringLiteral("profile"), &map) && !map.isEmpty();
         }},
        {"server collection", "<collection><POI/></collection>",
         [](const QString&, const QByteArray& bytes) {
             JXWebCollectionData data;
             QByteArray copy = bytes;
             return data.read(copy);
         }},
    };
}

// The body with an element of text inserted just inside its root.
QByteArray insideRoot(const QByteArray& body, const QByteArray& text)
{
    const int end = body.indexOf('>') + 1;
    return body.left(end) + "<x>" + text + "</x>" + body.mid(end);
}

QByteArray utf16le(const QByteArray& utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// The text in the EBCDIC code page 37, for the characters a document is made of.
QByteArray ebcdic(const QByteArray& text)
{
    QTextCodec* codec = QTextCodec::codecForName("IBM037");
    return codec ? codec->fromUnicode(QString::fromLatin1(text)) : QByteArray();
}

} // namespace

// One table of hostile documents against every reader of outside XML: each is refused before the parser acts on it,
// and the same reader still reads the plain document.
class TestJXXmlGate : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void hostileDocuments_data()
    {
        QTest::addColumn<QByteArray>("document"); // null: the reader's own document
        QTest::addColumn<int>("reader");
        QTest::addColumn<bool>("reads");
        const QList<Reader> all = readers();
        for (int index = 0; index < all.size(); ++index) {
            const QByteArray body = all.at(index).body;
            const auto row = [&](const char* what, const QByteArray& document, bool reads = false) {
                QTest::addRow("%s: %s", all.at(index).name, what) << document << index << reads;
            };
            row("plain", QByteArray(), true);
            // Markup in a comment, an instruction or a CDATA section is text: the document is no less plain.
            row("a DTD named in a comment, an instruction and a CDATA section",
                kDeclaration + "<!-- <!DOCTYPE r> <x y=\" --><?note <!DOCTYPE r> ' ?>\n" +
                    insideRoot(body, "<![CDATA[<!DOCTYPE html> <a b=\"]]]>"),
                true);
            // One entity of a kilobyte used 30000 times would make 30 million characters of a 90 KB file.
            row("a DTD with an entity used many times", kDeclaration + "<!DOCTYPE r [<!ENTITY e \"" +
                                                            QByteArray(1000, 'x') + "\">]>\n" +
                                                            insideRoot(body, QByteArray("&e;").repeated(30000)));
            row("an external entity", kDeclaration + "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n" +
                                          insideRoot(body, "&e;"));
            row("a DTD after a comment", kDeclaration + "<!-- a note --><!DOCTYPE r>\n" + body);
            row("a long declaration",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"" + QByteArray(2048, ' ') + "?>\n" + body);
            // The declaration is looked at in its first 1024 bytes: one of 1024 reads, one of 1025 does not.
            const QByteArray start = "<?xml version=\"1.0\" encoding=\"UTF-8\"";
            row("a declaration of 1024 bytes", start + QByteArray(1024 - start.size() - 2, ' ') + "?>\n" + body, true);
            row("a declaration of 1025 bytes", start + QByteArray(1025 - start.size() - 2, ' ') + "?>\n" + body);
            row("a long declaration after a UTF-16 mark",
                utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"" + QByteArray(2048, ' ') + "?>\n" + body));
            row("a UTF-16 file", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + body), true);
            row("UTF-16 declared over UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + body);
            row("UTF-8 declared after a UTF-16 mark", utf16le(kDeclaration + body));
            row("an encoding that is not read", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?>\n" + body);
            // The byte scan before the parser takes a quote in a comment or a processing instruction for an attribute
            // value that runs on past the DTD.
            const QByteArray manyUses = "<!DOCTYPE r [<!ENTITY e \"" + QByteArray(1000, 'x') + "\">]>\n" +
                                        insideRoot(body, QByteArray("&e;").repeated(30000));
            row("a DTD after a comment holding a quote", kDeclaration + "<!-- <x y=\" -->" + manyUses);
            row("a DTD after an instruction holding a quote", kDeclaration + "<?note <x y=\"?>" + manyUses);
            // After a UTF-8 mark the declaration is the parser's, which would decode the rest by the encoding it names.
            row("an encoding that is not read after a UTF-8 mark",
                "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"IBM037\"?>" + ebcdic(manyUses));
        }
    }

    void hostileDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, reader);
        QFETCH(bool, reads);
        QVERIFY(m_folder.isValid());
        const Reader under = readers().at(reader);
        if (document.isNull())
            document = kDeclaration + under.body;
        const QString path = m_folder.filePath(QStringLiteral("document.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(document) == document.size());
        file.close();
        QCOMPARE(under.read(path, document), reads);
    }

    // A built document is freed and copied a call per level: one nested within the stream bound but far past any
    // document of ours is refused before it is built, not left to run the stack out.
    void deepDocument()
    {
        const QByteArray nested = QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000);
        QDomDocument document;
        GHXmlInput input(kDeclaration + "<collection>" + nested + "<POI/></collection>");
        QVERIFY(!input.readDocument(document));
        QVERIFY2(input.failure().contains(QLatin1String("nested")), qPrintable(input.failure()));

        GHXmlInput shallow(kDeclaration + "<collection><a><a/></a><POI/></collection>");
        QVERIFY2(shallow.readDocument(document), qPrintable(shallow.failure()));
        QCOMPARE(document.documentElement().lastChildElement().tagName(), QStringLiteral("POI"));
    }
};

QTEST_GUILESS_MAIN(TestJXXmlGate)
#include "tst_jxxmlgate.moc"
