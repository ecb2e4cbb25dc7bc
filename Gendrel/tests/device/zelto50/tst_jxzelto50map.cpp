#include "tst_jxzelto50map.h"

namespace {

void setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// A file that the file system refuses to rename, to anyone, while this lives.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString& path) : m_path(path) { m_set = setFlag(true); }
    ~ImmutableFile()
    {
        if (m_set)
            setFlag(false);
    }
    bool isSet() const { return m_set; }

private:
    bool setFlag(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString m_path;
    bool m_set = false;
};

QDateTime modified(const QString& path)
{
    return QFileInfo(path).lastModified();
}

// A family path that reaches the map volume by itself, past GetDriveDisks: it asks for its own drive, takes no
} // namespace

void TestJXZelto50Map::init()
{
    m_temp.reset(new QTemporaryDir);
    QVERIFY(m_temp->isValid());
    JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("user")));
    m_system.reset(new JXSimulatedSystem(path(QStringLiteral("root"))));
    m_volume = path(QStringLiteral("own"));
    m_disks = 0;
    m_units.clear();
    QVERIFY(m_system->addVexmorStick(m_volume));
    JXOperatingSystem::setSystemRoot(m_system->root());
}

// ---- The update -------------------------------------------------------------------------------------------------

// Every file of the country goes, whatever its extension; other countries and folders stay. The old files are
// removed before the copy, so one of the same size and time is replaced too.
void TestJXZelto50Map::replacesCountryFiles()
{
    const QString map = addMapVolume(QStringLiteral("Zelto60MAP"));
    const QString countries = map + kCountries;
    const QDateTime sourceTime(QDate(2021, 5, 6), QTime(7, 8, 9));
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.idx")), "new index");
    setModified(path(QStringLiteral("maps/Alpha/Alpha.map")), sourceTime);
    for (const char* name :
         {"Alpha.map", "Alpha.idx", "Alpha", "Alpha.v1.dat", "Alphabet.map", "Beta.map", "Alpha.d/inside"})
        writeFile(countries + QLatin1Char('/') + QLatin1String(name), "old map");
    setModified(countries + QLatin1String("/Alpha.map"), sourceTime);
    // A leftover of an earlier update cut off after its switch.
    writeFile(map + kMapsInfo + QLatin1String("/currentMap.xml.old"), "<maps>older</maps>");
    auto device = makeDevice();

    QVERIFY(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

    const JXTestFiles::FileSnapshot expected{{"Alpha.map", "new map"},    {"Alpha.idx", "new index"},
                                             {"Alphabet.map", "old map"}, {"Beta.map", "old map"},
                                             {"Alpha.d", "<dir>"},        {"Alpha.d/inside", "old map"}};
    QCOMPARE(snapshot(countries), expected);
    QCOMPARE(modified(countries + QLatin1String("/Alpha.map")), sourceTime);
    const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>new</maps>"}};
    QCOMPARE(snapshot(map + kMapsInfo), description);
}

// A real FAT volume (16-bit, 2 KiB clusters) at the map volume's place; false when it cannot be made.
bool TestJXZelto50Map::mountFatMapVolume(JXRealMount& mount, const QString& name)
{
    const QString point = path(name);
    return QDir().mkpath(point) &&
           mount.mountFatImage(path(name + QLatin1String(".img")), 9 * 1024 * 1024, 16, 2048, point);
}

// The device holds a country's files in another case. FAT takes them for the package's names, so they go
// before the copy, and the volume holds each name once: on a FAT volume as on a plain folder. A name that
// differs in the case of a letter past ASCII is another file to FAT, and stays.
void TestJXZelto50Map::countryFilesInAnotherCase_data()
{
    QTest::addColumn<bool>("fat");
    QTest::addColumn<bool>("pastAscii");
    QTest::newRow("folder") << false << false;
    QTest::newRow("FAT volume") << true << false;
    // fusefat makes no name past ASCII; the kernel's FAT does.
    QTest::newRow("folder, a name past ASCII") << false << true;
}

void TestJXZelto50Map::countryFilesInAnotherCase()
{
    QFETCH(bool, fat);
    QFETCH(bool, pastAscii);
    JXRealMount mount;
    if (fat && !JXRealMount::isFatPossible())
        QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
    if (fat)
        QVERIFY(mountFatMapVolume(mount, QStringLiteral("zelto60map")));
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    const QString countries = map + kCountries;
    for (const char* name : {"ALPHA.MAP", "alpha.IDX", "Alphabet.map", "BETA.MAP"})
        writeFile(countries + QLatin1Char('/') + QLatin1String(name), "old map");
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.idx")), "new index");
    if (pastAscii) {
        writeFile(countries + QStringLiteral("/\u00c9TA.MAP"), "old map");
        writeFile(countries + QStringLiteral("/\u212aAPPA.MAP"), "old map");
        writeFile(path(QStringLiteral("maps/\u00e9ta/\u00e9ta.map")), "new map");
        writeFile(path(QStringLiteral("maps/Kappa/Kappa.map")), "new map");
    }
    auto device = makeDevice();

    QVERIFY(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

    JXTestFiles::FileSnapshot expected{
        {"Alpha.map", "new map"}, {"Alpha.idx", "new index"}, {"Alphabet.map", "old map"}, {"BETA.MAP", "old map"}};
    if (pastAscii) {
        expected.insert(QStringLiteral("\u00c9TA.MAP"), "old map");
        expected.insert(QStringLiteral("\u212aAPPA.MAP"), "old map");
        expected.insert(QStringLiteral("\u00e9ta.map"), "new map");
        expected.insert(QStringLiteral("Kappa.map"), "new map");
    }
    QCOMPARE(snapshot(countries), expected);
    QCOMPARE(readAll(map + kMapsInfo + QLatin1String("/currentMap.xml")), QByteArray("<maps>new</maps>"));
}

// Two files of a package that FAT takes for one name: the update is refused before anything is copied, on a
// FAT volume as on a plain folder, and no copy of either is left under one name with the other's bytes.
void TestJXZelto50Map::packageNamesThatFatTakesForOne_data()
{
    QTest::addColumn<bool>("fat");
    QTest::newRow("folder") << false;
    QTest::newRow("FAT volume") << true;
}

void TestJXZelto50Map::packageNamesThatFatTakesForOne()
{
    QFETCH(bool, fat);
    JXRealMount mount;
    if (fat && !JXRealMount::isFatPossible())
        QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
    if (fat)
        QVERIFY(mountFatMapVolume(mount, QStringLiteral("zelto60map")));
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    const QString countries = map + kCountries;
    writeFile(countries + QLatin1String("/BETA.MAP"), "old map");
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map A");
    writeFile(path(QStringLiteral("maps/Alpha/ALPHA.MAP")), "new map B");
    auto device = makeDevice();

    QVERIFY(!mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

    const JXTestFiles::FileSnapshot expected{{"BETA.MAP", "old map"}};
    QCOMPARE(snapshot(countries), expected);
    QCOMPARE(readAll(map + kMapsInfo + QLatin1String("/currentMap.xml")), QByteArray("<maps>old</maps>"));
}

// A FAT volume that fills at each file of the country in turn: the update fails, no partial or hidden file
// stays, every file there equals its source, and the device keeps its old map description.
void TestJXZelto50Map::fatVolumeFillsAtEachFile_data()
{
    QTest::addColumn<int>("filesThatFit");
    QTest::newRow("none fits") << 0;
    QTest::newRow("the first fits") << 1;
    QTest::newRow("two fit") << 2;
}

void TestJXZelto50Map::fatVolumeFillsAtEachFile()
{
    QFETCH(int, filesThatFit);
    if (!JXRealMount::isFatPossible())
        QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
    const qint64 cluster = 2048;
    JXRealMount mount;
    QVERIFY(mountFatMapVolume(mount, QStringLiteral("zelto60map")));
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    const QString countries = map + kCountries;
    const QStringList names{"Alpha.map", "Alpha.idx", "Alpha.dat"};
    for (int i = 0; i < names.size(); ++i)
        writeFile(path(QStringLiteral("maps/Alpha/")) + names.at(i), QByteArray(int(cluster) + 1, char('a' + i)));
    struct statvfs volume = {};
    QCOMPARE(::statvfs(QFile::encodeName(map).constData(), &volume), 0);
    // Each file takes two clusters; one more is free, short of the next file.
    const qint64 free = qint64(volume.f_bfree) * qint64(volume.f_frsize);
    const qint64 keep = (2 * filesThatFit + 1) * cluster;
    writeFile(map + QLatin1String("/filler"), QByteArray(int(free - keep), 'f'));
    QCOMPARE(::statvfs(QFile::encodeName(map).constData(), &volume), 0);
    QCOMPARE(qint64(volume.f_bfree) * qint64(volume.f_frsize), keep);
    auto device = makeDevice();

    QVERIFY(!mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

    const JXTestFiles::FileSnapshot left = snapshot(countries);
    for (auto it = left.begin(); it != left.end(); ++it) {
        QVERIFY2(names.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(it.value(), readAll(path(QStringLiteral("maps/Alpha/")) + it.key()));
    }
    const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>old</maps>"},
                                                {"temp.xml", "<maps>new</maps>"}};
    QCOMPARE(snapshot(map + kMapsInfo), description);
}

// The old map of a country goes only for a new one that fits the room it leaves; one that does not fit is
// refused with the old map and description kept. FAT gives each file whole clusters of 2 KiB, a folder one.
void TestJXZelto50Map::newMapThatMustFitTheRoomOfTheOld_data()
{
    QTest::addColumn<JXTestFiles::FileSnapshot>("oldMap");
    QTest::addColumn<JXTestFiles::FileSnapshot>("newMap");
    QTest::addColumn<int>("freeKiB");
    QTest::addColumn<bool>("fits");
    const JXTestFiles::FileSnapshot oldLarge{{"Alpha.map", QByteArray(40 * 1024, 'o')}};
    const JXTestFiles::FileSnapshot newLarge{{"Alpha.map", QByteArray(120 * 1024, 'n')}};
    QTest::newRow("fits once the old goes") << oldLarge << newLarge << 100 << true;
    QTest::newRow("does not fit") << oldLarge << newLarge << 60 << false;
    // Six bytes in five files and a folder take seven clusters; the old byte gives back one.
    const JXTestFiles::FileSnapshot oldSmall{{"Alpha.map", "o"}, {"Alpha.idx", "o"}};
    const JXTestFiles::FileSnapshot newSmall{{"Alpha.map", "n"}, {"Alpha.idx", "n"}, {"Alpha.dat", "n"},
                                             {"Alpha.poi", "n"}, {"Alpha.rte", "n"}, {"Alpha.res/pin.bin", "n"}};
    QTest::newRow("more small files, seven clusters in eight") << oldSmall << newSmall << 12 << true;
    QTest::newRow("more small files, seven clusters in six") << oldSmall << newSmall << 8 << false;
    // An old file already missing gives back nothing.
    const JXTestFiles::FileSnapshot oldPart{{"Alpha.map", "o"}};
    QTest::newRow("part of the old missing, seven clusters in seven") << oldPart << newSmall << 12 << true;
    QTest::newRow("part of the old missing, seven clusters in six") << oldPart << newSmall << 10 << false;
}

void TestJXZelto50Map::newMapThatMustFitTheRoomOfTheOld()
{
    QFETCH(JXTestFiles::FileSnapshot, oldMap);
    QFETCH(JXTestFiles::FileSnapshot, newMap);
    QFETCH(int, freeKiB);
    QFETCH(bool, fits);
    if (!JXRealMount::isFatPossible())
        QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
    JXRealMount mount;
    QVERIFY(mountFatMapVolume(mount, QStringLiteral("zelto60map")));
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    const QString countries = map + kCountries;
    for (auto it = oldMap.constBegin(); it != oldMap.constEnd(); ++it)
        writeFile(countries + QLatin1Char('/') + it.key(), it.value());
    for (auto it = newMap.constBegin(); it != newMap.constEnd(); ++it)
        writeFile(path(QStringLiteral("maps/Alpha/")) + it.key(), it.value());
    struct statvfs volume = {};
    QCOMPARE(::statvfs(QFile::encodeName(map).constData(), &volume), 0);
    const qint64 keep = qint64(freeKiB) * 1024;
    writeFile(map + QLatin1String("/filler"),
              QByteArray(int(qint64(volume.f_bavail) * qint64(volume.f_frsize) - keep), 'f'));
    QCOMPARE(::statvfs(QFile::encodeName(map).constData(), &volume), 0);
    QCOMPARE(qint64(volume.f_bavail) * qint64(volume.f_frsize), keep);
    auto device = makeDevice();

    if (!fits)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("no room on"));
    QCOMPARE(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel), fits);

    JXTestFiles::FileSnapshot expected = fits ? newMap : oldMap;
    for (const QString& name : expected.keys()) {
        if (name.contains(QLatin1Char('/')))
            expected.insert(name.section(QLatin1Char('/'), 0, 0), "<dir>");
    }
    QCOMPARE(snapshot(countries), expected);
    QCOMPARE(readAll(map + kMapsInfo + QLatin1String("/currentMap.xml")),
             fits ? QByteArray("<maps>new</maps>") : QByteArray("<maps>old</maps>"));
}

// The last map volume in the list is the one updated; a missing new description is no failure.
void TestJXZelto50Map::twoMapVolumes()
{
    const QString first = addMapVolume(QStringLiteral("first-zelto60map"));
    const QString second = addMapVolume(QStringLiteral("second-ZELTO60MAP"), QStringLiteral("TIRNA MS"));
    QVERIFY(QFile::remove(second + kMapsInfo + QLatin1String("/temp.xml")));
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    const JXTestFiles::FileSnapshot firstBefore = snapshot(first);
    auto device = makeDevice();

    QVERIFY(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^Zelto60")));

    QCOMPARE(readAll(second + kCountries + QLatin1String("/Alpha.map")), QByteArray("new map"));
    QCOMPARE(readAll(second + kMapsInfo + QLatin1String("/currentMap.xml")), QByteArray("<maps>old</maps>"));
    QCOMPARE(snapshot(first), firstBefore);
}

void TestJXZelto50Map::refused_data()
{
    QTest::addColumn<QString>("argument"); // %1: the resource folder
    QTest::addColumn<bool>("withData");
    QTest::newRow("no model part") << "%1" << true;
    QTest::newRow("not a map device") << "%1^Zelto70" << true;
    QTest::newRow("no data folder") << "%1^Zelto50CR" << false;
    QTest::newRow("no resources") << "%1/empty^Zelto50CR" << true;
    QTest::newRow("no resource folder") << "%1/missing^Zelto50CR" << true;
}

// Nothing on any volume changes.
void TestJXZelto50Map::refused()
{
    QFETCH(QString, argument);
    QFETCH(bool, withData);
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    if (!withData) {
        QVERIFY(QDir(map + QLatin1String("/data")).removeRecursively());
        writeFile(map + QLatin1String("/other/file"), "other");
    }
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    QDir().mkpath(path(QStringLiteral("maps/empty")));
    const JXTestFiles::FileSnapshot before = snapshot(map);
    auto device = makeDevice();

    QVERIFY(!mapUpdate(*device, argument.arg(path(QStringLiteral("maps")))));
    QCOMPARE(snapshot(map), before);
}

// A country that fails makes the update fail, wherever it comes in the listing, and the description stays;
// the other countries are still brought up to date.
void TestJXZelto50Map::failedResourceFailsUpdate()
{
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    writeFile(path(QStringLiteral("maps/Beta/Beta.map")), "new map");
    // A folder of a map file's name is never removed.
    QVERIFY(QDir().mkpath(map + kCountries + QLatin1String("/Beta.map")));
    auto device = makeDevice();

    QVERIFY(!mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

    QCOMPARE(readAll(map + kCountries + QLatin1String("/Alpha.map")), QByteArray("new map"));
    const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>old</maps>"},
                                                {"temp.xml", "<maps>new</maps>"}};
    QCOMPARE(snapshot(map + kMapsInfo), description);
}

// The old description is back in place when the new one cannot take its name.
void TestJXZelto50Map::failedRenameKeepsDescription()
{
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    const QString mapsInfo = map + kMapsInfo;
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    const ImmutableFile locked(mapsInfo + QLatin1String("/temp.xml"));
    if (!locked.isSet())
        QSKIP("the file system here cannot refuse a rename (immutable files need ext4 and the capability)");
    auto device = makeDevice();

    QVERIFY(!mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

    const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>old</maps>"},
                                                {"temp.xml", "<maps>new</maps>"}};
    QCOMPARE(snapshot(mapsInfo), description);
}

// ---- Copy and check ---------------------------------------------------------------------------------------------

void TestJXZelto50Map::copySkipsSameFile_data()
{
    QTest::addColumn<int>("secondsApart");
    QTest::addColumn<QByteArray>("onVolume");
    QTest::addColumn<bool>("copied");
    QTest::newRow("59 s later, same size") << 59 << QByteArray("old map") << false;
    QTest::newRow("59 s earlier, same size") << -59 << QByteArray("old map") << false;
    QTest::newRow("60 s later, same size") << 60 << QByteArray("old map") << true;
    QTest::newRow("same time, other size") << 0 << QByteArray("older map") << true;
}

// A copy taken for one already there is not made again, also when its content differs; the MD5 check then
// finds it.
void TestJXZelto50Map::copySkipsSameFile()
{
    QFETCH(int, secondsApart);
    QFETCH(QByteArray, onVolume);
    QFETCH(bool, copied);
    const QString source = path(QStringLiteral("maps/Alpha"));
    const QString target = path(QStringLiteral("Countries"));
    const QDateTime time(QDate(2022, 1, 2), QTime(3, 4, 5));
    writeFile(source + QLatin1String("/Alpha.map"), "new map");
    writeFile(target + QLatin1String("/Alpha.map"), onVolume);
    setModified(source + QLatin1String("/Alpha.map"), time);
    setModified(target + QLatin1String("/Alpha.map"), time.addSecs(secondsApart));
    auto device = makeDevice();

    QVERIFY(device->copyMapFiles(source, target, true));
    QCOMPARE(readAll(target + QLatin1String("/Alpha.map")), copied ? QByteArray("new map") : onVolume);
    QCOMPARE(device->checkCopiedMapFiles(source, target), copied);
}

void TestJXZelto50Map::checkEveryFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("same");
    QTest::newRow("all copies equal") << "" << true;
    QTest::newRow("a copy of other content, same size") << "differs" << false;
    QTest::newRow("a copy missing") << "missing" << false;
    QTest::newRow("a folder in place of a copy") << "unreadable" << false;
    QTest::newRow("a copy in a sub-folder differs") << "sub-folder" << false;
    QTest::newRow("nothing to check") << "empty" << false;
}

// Every file of the resource decides, not only the last one listed; a copy that cannot be read is never
// taken for one of the same digest as the file before it.
void TestJXZelto50Map::checkEveryFile()
{
    QFETCH(QString, fault);
    QFETCH(bool, same);
    const QString source = path(QStringLiteral("maps/Alpha"));
    const QString target = path(QStringLiteral("Countries"));
    QDir().mkpath(source);
    QDir().mkpath(target);
    if (fault != QLatin1String("empty")) {
        // Two files of one content: a stale digest of the first would pass the second.
        for (const char* name : {"Alpha.map", "Alpha.idx", "Alpha.dat", "roads/Alpha.rd"}) {
            writeFile(source + QLatin1Char('/') + QLatin1String(name), "same bytes");
            writeFile(target + QLatin1Char('/') + QLatin1String(name), "same bytes");
        }
    }
    if (fault == QLatin1String("differs"))
        writeFile(target + QLatin1String("/Alpha.idx"), "SAME BYTES");
    if (fault == QLatin1String("missing"))
        QVERIFY(QFile::remove(target + QLatin1String("/Alpha.idx")));
    if (fault == QLatin1String("unreadable")) {
        QVERIFY(QFile::remove(target + QLatin1String("/Alpha.idx")));
        QVERIFY(QDir().mkpath(target + QLatin1String("/Alpha.idx")));
    }
    if (fault == QLatin1String("sub-folder"))
        writeFile(target + QLatin1String("/roads/Alpha.rd"), "SAME BYTES");
    auto device = makeDevice();

    QCOMPARE(device->checkCopiedMapFiles(source, target), same);
}

QTEST_GUILESS_MAIN(TestJXZelto50Map)
