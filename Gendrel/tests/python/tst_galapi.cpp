/*
 * Tests the galapi script module in two ways: through its registry, and through GalApi's direct
 * calls. It covers converting key and value lists to an ini file, converting that ini to a
 * settings XML, exporting each activity record to its own GPX file, and calls made from two
 * threads at once. Helpers build activity records byte by byte and read written XML back into maps
 * and DOM elements for comparison. All tests write into one temporary directory owned by the test
 * object.
 */
#include <QtTest>

#include <QDomDocument>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

#include "jxtestfiles.h"
#include "python/galapi.h"

namespace {

// Stores value little-endian in the four bytes at offset: 4200 (0x1068) becomes 0x68, 0x10, 0x00,
// 0x00.
void putU32(QByteArray& data, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[offset + i] = char(value >> (8 * i));
}

// Builds an 88-byte zeroed header: byte 62 holds the claimed name length and bytes from 72 hold at
// most 16 name bytes. When withLap is set, it appends a 56-byte block holding start time, end time
// and distance as 32-bit values at offsets 0, 4 and 8.
QByteArray activityFile(const QByteArray& name, int nameLength, bool withLap)
{
    QByteArray data(88, '\0');
    // char(nameLength) keeps only the low 8 bits, so a length above 255 would wrap.
    data[62] = char(nameLength);
    data.replace(72, qMin(name.size(), 16), name.left(16));
    if (withLap) {
        QByteArray lap(56, '\0');
        putU32(lap, 0, 978307200); // 2001-01-01T00:00:00Z
        // 3600 seconds after the start, so the exported end time is expected exactly one hour
        // later.
        putU32(lap, 4, 978310800);
        putU32(lap, 8, 4200);
        data += lap;
    }
    return data;
}

// A file that cannot be opened or parsed gives an empty document, whose documentElement() is null
// with an empty tag name.
QDomDocument readXml(const QString& path)
{
    QDomDocument document;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        document.setContent(&file);
    return document;
}

QMap<QString, QString> properties(const QString& path)
{
    QMap<QString, QString> result;
    const QDomElement root = readXml(path).documentElement();
    // A wrong or missing root returns a one-entry map naming the tag, so a failed QCOMPARE shows
    // what was read instead of a bare empty map; a missing file shows an empty tag.
    if (root.tagName() != QLatin1String("settings"))
        return {{"<root>", root.tagName()}};
    // A property name that repeats overwrites the earlier value, so the last one wins.
    for (QDomElement e = root.firstChildElement("property"); !e.isNull(); e = e.nextSiblingElement("property"))
        result.insert(e.attribute("name"), e.attribute("value"));
    return result;
}

} // namespace

// Our "galapi" script module: its registry, the profile conversions and the activity export.
class TestGalApi : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // Runs after every test function, so a function or module removed in one test is back for the
    // next.
    void cleanup() { JXScriptModule::restoreBuiltins(); }

    void registryCanLoseAModuleOrAFunction()
    {
        auto module = JXScriptModule::importModule("galapi");
        QVERIFY(module);
        QVERIFY(module->has("CreateProfileXml") && module->has("CreateProfileIni") && module->has("ExportPmz"));
        QVERIFY(!JXScriptModule::importModule("other"));
        // A call with the wrong arguments has no valid value, like a script that raised.
        QVERIFY(!module->call("CreateProfileXml", {"only one"}).isValid());

        // Removing a function only affects imports made afterwards; the handle imported above
        // still lists it, so each import keeps its own view of the registry.
        JXScriptModule::removeFunction("galapi", "ExportPmz");
        auto stripped = JXScriptModule::importModule("galapi");
        QVERIFY(!stripped->has("ExportPmz"));
        QVERIFY(!stripped->call("ExportPmz", {"a", "b", "c", "d", "e"}).isValid());
        QVERIFY(stripped->has("CreateProfileIni"));
        // A caller that imported before keeps what it imported.
        QVERIFY(module->has("ExportPmz"));

        // A null module makes the name unimportable until restoreBuiltins() puts the built-in one
        // back.
        JXScriptModule::setModule("galapi", nullptr);
        QVERIFY(!JXScriptModule::importModule("galapi"));
        JXScriptModule::restoreBuiltins();
        QVERIFY(JXScriptModule::importModule("galapi")->has("ExportPmz"));
    }

    void profileIniToXml()
    {
        const QString ini = m_dir.filePath("pfwrite.ini");
        const QString xml = m_dir.filePath("profile.xml");
        auto module = JXScriptModule::importModule("galapi");
        const QStringList keys = {"User MHR.zone1.low", "User Name", "Weight"};
        // The second value carries <, &, > and quotes to check they survive escaping into XML; the
        // third is empty to check an empty value still becomes a property.
        const QStringList values = {"120", "Ann <&> \"B\"", ""};
        QVERIFY(module->call("CreateProfileIni", {keys, values, ini}).toBool());
        QVERIFY(module->call("CreateProfileXml", {ini, xml}).toBool());
        const QMap<QString, QString> expected = {{keys[0], values[0]}, {keys[1], values[1]}, {keys[2], values[2]}};
        QCOMPARE(properties(xml), expected);

        // An empty profile still makes both files.
        QVERIFY(GalApi::createProfileIni({}, {}, ini));
        QVERIFY(QFile::exists(ini));
        QVERIFY(GalApi::createProfileXml(ini, xml));
        QCOMPARE(properties(xml), (QMap<QString, QString>()));
    }

    void profileFailuresLeaveNoFile()
    {
        const QString ini = m_dir.filePath("bad.ini");
        const QString xml = m_dir.filePath("bad.xml");
        // Two keys against one value must fail, and the check after it shows no partial ini was
        // left behind.
        QVERIFY(!GalApi::createProfileIni({"a", "b"}, {"1"}, ini));
        QVERIFY(!QFile::exists(ini));
        // The ini was never written, so the XML step has no input and must also leave no file.
        QVERIFY(!GalApi::createProfileXml(ini, xml));
        QVERIFY(!QFile::exists(xml));
        JXTestFiles::writeFile(ini, "[Profile]\na=1\n");
        // A readable ini with a target inside a folder that does not exist must still report
        // failure.
        QVERIFY(!GalApi::createProfileXml(ini, m_dir.filePath("no/such/folder/p.xml")));
    }

    void exportWritesOneGpxPerActivity()
    {
        const QString volume = m_dir.filePath("volume");
        const QString target = m_dir.filePath("export");
        QDir().mkpath(target);
        // The record claims 40 name bytes but holds 16.
        JXTestFiles::writeFile(volume + "/Activity/010101000000.gal", activityFile("ABCDEFGHIJKLMNOP", 40, true));
        // A device may list its names in upper case.
        JXTestFiles::writeFile(volume + "/Activity/010101000001.GAL", activityFile("", 0, false));
        JXTestFiles::writeFile(volume + "/Activity/010101000002.gal", "too short");
        JXTestFiles::writeFile(volume + "/Activity/notes.txt", activityFile("Skip", 4, true));

        // The last argument is the volume root with a trailing slash. Only the .gal and .GAL
        // records are expected back, in this order; the too-short file and the .txt file are
        // skipped.
        const QStringList written = JXScriptModule::importModule("galapi")
                                        ->call("ExportPmz", {target, "Zelto20", "1.2", "", volume + "/"})
                                        .toStringList();
        QCOMPARE(written, QStringList({target + "/010101000000.pmz", target + "/010101000001.pmz"}));

        const QDomElement first = readXml(written[0]).documentElement();
        QCOMPARE(first.tagName(), QString("gpx"));
        const QDomElement metadata = first.firstChildElement("metadata");
        // The record claims 40 name bytes, but the name must stop at the 16 stored ones rather
        // than run into the lap block that follows.
        QCOMPARE(metadata.firstChildElement("name").text(), QString("ABCDEFGHIJKLMNOP"));
        QCOMPARE(metadata.firstChildElement("desc").text(), QString("Zelto20 1.2"));
        const QDomElement extensions = first.firstChildElement("trk").firstChildElement("extensions");
        QCOMPARE(extensions.firstChildElement("starttime").text(), QString("2001-01-01T00:00:00Z"));
        QCOMPARE(extensions.firstChildElement("endtime").text(), QString("2001-01-01T01:00:00Z"));
        QCOMPARE(extensions.firstChildElement("distance").text(), QString("4200"));
        // Only summary extensions are written; no track segment with points is expected.
        QVERIFY(first.firstChildElement("trk").firstChildElement("trkseg").isNull());

        // Without a name the file's name stands in; without a lap there are no times.
        const QDomElement second = readXml(written[1]).documentElement();
        QCOMPARE(second.firstChildElement("metadata").firstChildElement("name").text(), QString("010101000001"));
        QVERIFY(second.firstChildElement("trk").firstChildElement("extensions").isNull());

        // A volume folder that does not exist yields no files and an empty list.
        QVERIFY(GalApi::exportPmz(target, "m", "v", "", m_dir.filePath("none")).isEmpty());
    }

    void callsFromTwoThreadsAtOnce()
    {
        std::atomic<int> written{0};
        // Factory: each call returns a thread body bound to its own index and ini file, sharing
        // only the counter.
        auto work = [this, &written](int index) {
            return [this, index, &written] {
                const QString ini = m_dir.filePath(QString("thread%1.ini").arg(index));
                auto module = JXScriptModule::importModule("galapi");
                for (int i = 0; i < 50; ++i) {
                    // Changing the registry while the other thread calls through it makes registry
                    // reads and writes overlap.
                    JXScriptModule::removeFunction("galapi", "NotThere");
                    if (module->call("CreateProfileIni", {QStringList{"k"}, QStringList{QString::number(i)}, ini})
                            .toBool())
                        ++written;
                }
            };
        };
        std::unique_ptr<QThread> first(QThread::create(work(1)));
        std::unique_ptr<QThread> second(QThread::create(work(2)));
        first->start();
        second->start();
        // Bounded waits keep a deadlock from hanging the run; the unique_ptrs delete the threads
        // once both have finished.
        QVERIFY(first->wait(60000));
        QVERIFY(second->wait(60000));
        // All 50 calls of each thread must succeed, 2 × 50 = 100.
        QCOMPARE(written.load(), 100);
        QVERIFY(GalApi::createProfileXml(m_dir.filePath("thread1.ini"), m_dir.filePath("thread1.xml")));
        // Each CreateProfileIni call replaces the file, so thread 1's ini holds its last value,
        // 49.
        QCOMPARE(properties(m_dir.filePath("thread1.xml")).value("k"), QString("49"));
    }
};

QTEST_GUILESS_MAIN(TestGalApi)
#include "tst_galapi.moc"
