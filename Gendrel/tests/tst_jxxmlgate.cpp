#include <QtTest>

#include <QBuffer>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <functional>

#include "jxsharetable.h"
#include "profile/jxprofiledata.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnreader.h"
#include "util/ghgpx2.h"
#include "util/ghgpxreader.h"
#include "util/ghstatisticreader.h"
#include "util/ghtracelog.h"
#include "util/ghtripstatistic.h"
#include "util/ghxmlinput.h"
#include "util/ghxmlsupport.h"
#include "webdata/jxwebcollectiondata.h"

namespace {

const QByteArray kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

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
             QXmlStreamReader reader;
             GHXmlInput input(reader, path);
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
        QTest::addColumn<QByteArray>("document"); // null: the reader's own document, which must read
        QTest::addColumn<int>("reader");
        const QList<Reader> all = readers();
        for (int index = 0; index < all.size(); ++index) {
            const QByteArray body = all.at(index).body;
            const auto row = [&](const char* what, const QByteArray& document) {
                QTest::addRow("%s: %s", all.at(index).name, what) << document << index;
            };
            row("plain", QByteArray());
            // One entity of a kilobyte used 30000 times would make 30 million characters of a 90 KB file.
            row("a DTD with an entity used many times", kDeclaration + "<!DOCTYPE r [<!ENTITY e \"" +
                                                            QByteArray(1000, 'x') + "\">]>\n" +
                                                            insideRoot(body, QByteArray("&e;").repeated(30000)));
            row("an external entity", kDeclaration + "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n" +
                                          insideRoot(body, "&e;"));
            row("a DTD after a comment", kDeclaration + "<!-- a note --><!DOCTYPE r>\n" + body);
            row("a long declaration",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"" + QByteArray(2048, ' ') + "?>\n" + body);
            row("UTF-16 declared over UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + body);
            row("UTF-8 declared after a UTF-16 mark", utf16le(kDeclaration + body));
            row("an encoding that is not read", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?>\n" + body);
        }
    }

    void hostileDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, reader);
        QVERIFY(m_folder.isValid());
        const Reader under = readers().at(reader);
        const bool plain = document.isNull();
        if (plain)
            document = kDeclaration + under.body;
        const QString path = m_folder.filePath(QStringLiteral("document.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(document) == document.size());
        file.close();
        QCOMPARE(under.read(path, document), plain);
    }
};

QTEST_GUILESS_MAIN(TestJXXmlGate)
#include "tst_jxxmlgate.moc"
