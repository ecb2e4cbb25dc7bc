// Rows of the volumes of the device and of another device beside it or at its drive: split from
// tst_jxzelto50map.cpp by concern.
#include "tst_jxzelto50map.h"

namespace {

// answer for a no, and replaces a country file of the volume the update names.
class MapAroundTheFinding : public JXZelto50CR
{
protected:
    bool _updateMapData(QString text) override
    {
        QString own;
        static_cast<void>(getDrive(own));
        const QString map = text.section(QLatin1Char('^'), 0, 0);
        return JXDeviceVolume(map).writeFile(map + kCountries + QLatin1String("/Alpha.map"), "around");
    }
};

// A family path that takes a volume for one beside its device by itself, past the listing of GetDriveDisks, and
// writes a country file there.
class MapBesideByItself : public JXZelto50CR
{
protected:
    bool _updateMapData(QString text) override
    {
        const QString map = text.section(QLatin1Char('^'), 0, 0);
        return besideOwnVolume(map).writeFile(map + kCountries + QLatin1String("/Alpha.map"), "beside");
    }
};

} // namespace

// ---- Volumes of the device ------------------------------------------------------------------------------------

void TestJXZelto50Map::driveDisks_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("mapDevice");
    QTest::newRow("Zelto50") << "Zelto50" << true;
    QTest::newRow("Zelto50CR") << "Zelto50CR" << true;
    QTest::newRow("begins with Zelto50") << "Zelto50X2" << true;
    QTest::newRow("Zelto60") << "Zelto60" << true;
    QTest::newRow("begins with Zelto60") << "Zelto60CR" << false;
    QTest::newRow("lower case") << "zelto50" << false;
    QTest::newRow("shorter") << "Zelto5" << false;
    QTest::newRow("empty") << "" << false;
}

// The own drive first, then the maker's other removable "msdos" volumes of the device's own USB device in mount
// order, each once: no volume of another USB device, whatever its vendor, nor one whose USB device cannot be told.
void TestJXZelto50Map::driveDisks()
{
    QFETCH(QString, model);
    QFETCH(bool, mapDevice);
    // A device whose USB device names no maker: each of its volumes is told by its disk's vendor.
    const int port = 12;
    const QString own =
        addVolume(QStringLiteral("own-disk"), QStringLiteral("Vexmor"), QString(), QStringLiteral("vfat"), true, port);
    writeFile(own + QLatin1String("/System/device.txt"), JXSimulatedSystem::defaultDeviceText());
    const QString tirnaMs = addVolume(QStringLiteral("tirna-ms"), QStringLiteral("TIRNA MS"), QString(),
                                      QStringLiteral("vfat"), true, port);
    addVolume(QStringLiteral("kingston"), QStringLiteral("Kingston"), QString(), QStringLiteral("vfat"), true, port);
    // Another device of the maker beside it, and a Vexmor disk of no USB device.
    addVolume(QStringLiteral("beside"), QStringLiteral("Vexmor"), QStringLiteral("Vexmor"), QStringLiteral("vfat"),
              true, 13);
    addVolume(QStringLiteral("no-usb"), QStringLiteral("Vexmor"), QString(), QStringLiteral("vfat"), true, 0);
    const QString tirnaDevice = addVolume(QStringLiteral("tirna-device"), QStringLiteral("TIRNA Device"), QString(),
                                          QStringLiteral("exfat"), true, port);
    addVolume(QStringLiteral("linux"), QStringLiteral("Vexmor"), QString(), QStringLiteral("ext4"), true, port);
    addVolume(QStringLiteral("fixed"), QStringLiteral("Vexmor"), QString(), QStringLiteral("vfat"), false, port);
    const QString vexmor =
        addVolume(QStringLiteral("vexmor"), QStringLiteral("VEXMOR"), QString(), QStringLiteral("vfat"), true, port);
    QVERIFY(!own.isEmpty() && !tirnaMs.isEmpty() && !tirnaDevice.isEmpty() && !vexmor.isEmpty());

    auto device = makeDevice(std::make_unique<JXZelto50CR>(), own);
    const QStringList expected = mapDevice ? QStringList{own, tirnaMs, tirnaDevice, vexmor} : QStringList();
    QCOMPARE(device->GetDriveDisks(model), expected);
}

// A drive whose USB device cannot be told has no volume beside it.
void TestJXZelto50Map::driveDisksOfADriveOfNoUsbDevice()
{
    const QString own =
        addVolume(QStringLiteral("own-disk"), QStringLiteral("Vexmor"), QString(), QStringLiteral("vfat"), true, 0);
    writeFile(own + QLatin1String("/System/device.txt"), JXSimulatedSystem::defaultDeviceText());
    QVERIFY(!addMapVolume(QStringLiteral("zelto60map")).isEmpty());
    auto device = makeDevice(std::make_unique<JXZelto50CR>(), own);
    QCOMPARE(device->GetDriveDisks(kModel), QStringList{own});
}

// The volumes beside the drive are the device's only while the device is at its drive.
void TestJXZelto50Map::driveDisksOfAnotherDevice()
{
    QVERIFY(!addVolume(QStringLiteral("vexmor"), QStringLiteral("Vexmor")).isEmpty());
    auto device = makeDevice();
    QVERIFY(!putDeviceB().isEmpty());
    QCOMPARE(device->GetDriveDisks(kModel), QStringList());
}

// ---- Another device of the maker beside the device --------------------------------------------------------------

void TestJXZelto50Map::anotherDeviceBesideKeepsItsVolumes_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("component"); // empty: the map data update
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("bFirst"); // B's volumes come before A's in the mount table
    for (const bool bFirst : {false, true}) {
        const QString order = bFirst ? QStringLiteral(", B plugged before A") : QStringLiteral(", B plugged after A");
        QTest::newRow(qPrintable(QStringLiteral("map data update") + order))
            << kModel << QString() << QString() << bFirst;
        QTest::newRow(qPrintable(QStringLiteral("GPS engine, Zelto50") + order))
            << QStringLiteral("Zelto50") << QStringLiteral("GPST_ENGINE") << QStringLiteral("2.0.0.0") << bFirst;
        QTest::newRow(qPrintable(QStringLiteral("map-engine data, Zelto60") + order))
            << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("2.0.0.0^2.0.0.0") << bFirst;
    }
}

// Device B of the same maker, with its own drive and map volume on another USB port, plugged in beside device
// A, nothing swapped or pulled: A's update reaches A's map volume, whichever came first, and leaves B's volumes
// as they were.
void TestJXZelto50Map::anotherDeviceBesideKeepsItsVolumes()
{
    QFETCH(QString, model);
    QFETCH(QString, component);
    QFETCH(QString, version);
    QFETCH(bool, bFirst);
    const int portB = 9;
    QString mapA;
    if (bFirst)
        QVERIFY(m_system->unmount(m_volume));
    else
        mapA = addMapVolume(QStringLiteral("A-zelto60map"));
    const QString ownB = addVolume(QStringLiteral("B"), QStringLiteral("Vexmor"), QStringLiteral("Vexmor"),
                                   QStringLiteral("vfat"), true, portB);
    QVERIFY(!ownB.isEmpty());
    writeFile(ownB + QLatin1String("/System/device.txt"), "[UUID]\nUUID=CD34000000000002\n");
    const QString mapB = addMapVolume(QStringLiteral("B-zelto60map"), QStringLiteral("Vexmor"), portB);
    if (bFirst) {
        QVERIFY(m_system->mount(QStringLiteral("sdb1"), m_volume));
        mapA = addMapVolume(QStringLiteral("A-zelto60map"));
    }
    QVERIFY(!mapA.isEmpty() && !mapB.isEmpty());
    for (const QString& map : {mapA, mapB}) {
        writeFile(map + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
        writeFile(map + kCountries + QLatin1String("/Alpha.map"), "old map");
    }
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    const QString package = path(QStringLiteral("component.zip"));
    writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=2.0.0.0\n"},
                                                {QStringLiteral("mapengine.dll"), "engine"},
                                                {QStringLiteral("gpstuner.dat"), "tuner data"}}));
    const JXTestFiles::FileSnapshot ownBBefore = snapshot(ownB);
    const JXTestFiles::FileSnapshot mapBBefore = snapshot(mapB);
    auto device = makeDevice();

    if (component.isEmpty()) {
        QVERIFY(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1Char('^') + model));
        QCOMPARE(readAll(mapA + kCountries + QLatin1String("/Alpha.map")), QByteArray("new map"));
        QCOMPARE(readAll(mapA + kMapsInfo + QLatin1String("/currentMap.xml")), QByteArray("<maps>new</maps>"));
    } else {
        QVERIFY(device->updateComponent(package, model, component, version));
        QVERIFY(actionEnds(*device));
        QVERIFY(!device->getError(nullptr));
        QCOMPARE(readAll(mapA + QLatin1String("/data/mapengine.dll")), QByteArray("engine"));
        const QByteArray versions = readAll(mapA + QLatin1String("/data/version.ini"));
        QVERIFY2(versions.contains("version=2.0.0.0"), versions.constData());
        QCOMPARE(versions.contains("dat=2.0.0.0"), component == QLatin1String("MapData"));
    }
    QCOMPARE(snapshot(ownB), ownBBefore);
    QCOMPARE(snapshot(mapB), mapBBefore);
}

void TestJXZelto50Map::besideVolumeThatCannotBeToldFailsTheUpdate_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("component"); // empty: the map data update
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("untold"); // how the card's USB device cannot be told once; empty: the device has no card
    struct Update
    {
        const char* name;
        QString model, component, version;
    };
    const QVector<Update> updates{
        {"map data update", kModel, QString(), QString()},
        {"GPS engine, Zelto50", QStringLiteral("Zelto50"), QStringLiteral("GPST_ENGINE"), QStringLiteral("2.0.0.0")},
        {"GPS engine, Zelto60", QStringLiteral("Zelto60"), QStringLiteral("GPST_ENGINE"), QStringLiteral("2.0.0.0")},
        {"map-engine data, Zelto60", QStringLiteral("Zelto60"), QStringLiteral("MapData"),
         QStringLiteral("2.0.0.0^2.0.0.0")},
    };
    for (const QString& untold : {QStringLiteral("remounted"), QStringLiteral("sysfs link unresolved")}) {
        for (const Update& update : updates)
            QTest::newRow(qPrintable(QString::fromLatin1(update.name) + QStringLiteral(", card ") + untold))
                << update.model << update.component << update.version << untold;
    }
    // The own drive alone is the answer of a device that has no card.
    QTest::newRow("GPS engine, Zelto60, no card")
        << QStringLiteral("Zelto60") << QStringLiteral("GPST_ENGINE") << QStringLiteral("2.0.0.0") << QString();
    QTest::newRow("map-engine data, Zelto60, no card")
        << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("2.0.0.0^2.0.0.0") << QString();
}

// The device's own map card, a second unit of its USB device, missing from the mount table (remounted) or with its
// sysfs link unresolved at the reading that tells whether it is the device's: the update fails with the card as it
// was, and the user's retry updates it. A device without a card still has its answer.
void TestJXZelto50Map::besideVolumeThatCannotBeToldFailsTheUpdate()
{
    QFETCH(QString, model);
    QFETCH(QString, component);
    QFETCH(QString, version);
    QFETCH(QString, untold);
    // The own drive's engine is newer: a Zelto60 component update changes the card only.
    writeFile(m_volume + QLatin1String("/oriska/applications/cycling/data/version.ini"),
              "version=9.0.0.0\ndat=9.0.0.0\n");
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    const QString package = path(QStringLiteral("component.zip"));
    writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=2.0.0.0\n"},
                                                {QStringLiteral("mapengine.dll"), "engine"},
                                                {QStringLiteral("gpstuner.dat"), "tuner data"}}));
    const auto update = [&](JXClient& device) {
        const bool started = component.isEmpty()
                                 ? device.mapUpdate(path(QStringLiteral("maps")) + QLatin1Char('^') + model)
                                 : device.updateComponent(package, model, component, version);
        if (!started)
            return false;
        [&] { QVERIFY(actionEnds(device)); }();
        return !device.getError(nullptr);
    };
    if (untold.isEmpty()) {
        auto device = makeDevice();
        QVERIFY(update(*device));
        return;
    }
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    QVERIFY(!map.isEmpty());
    const QString partition = QStringLiteral("sd") + QLatin1Char(char('b' + m_disks + 1)) + QLatin1Char('1');
    writeFile(map + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
    writeFile(map + kCountries + QLatin1String("/Alpha.map"), "old map");
    const JXTestFiles::FileSnapshot mapBefore = snapshot(map);
    const QString link = m_system->root() + QStringLiteral("/sys/dev/block/8:%1").arg(16 * (m_disks + 1) + 1);
    QVERIFY(QFileInfo(link).isSymLink());
    auto device = makeDevice();

    const QString table = QDir::cleanPath(m_system->root() + QLatin1String("/proc/self/mountinfo"));
    const QString cardVendor = QStringLiteral("6:0:0:1/vendor"); // the card's disk, unit 1 of the own USB device
    // The reading that tells the card's USB device follows the one that read the card's vendor alone (the last
    // look of the vendor check). The card is back before the table is read again.
    enum { Waiting, Untold, Back, Failed };
    int state = Waiting;
    QStringList sincePreviousReading;
    const auto setUntold = [&](bool gone) {
        if (untold == QLatin1String("remounted"))
            return gone ? m_system->unmount(map) : m_system->mount(partition, map);
        return gone ? QFile::rename(link, link + QLatin1String(".away")) : QFile::rename(link + ".away", link);
    };
    JXFileCallWatch::start(m_temp->path());
    JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
        const QString named = JXFileCallWatch::hookedPath(folder, name);
        if (named.endsWith(cardVendor))
            sincePreviousReading << QStringLiteral("card");
        else if (named.contains(QLatin1String(":0:0:")) && named.endsWith(QLatin1String("/vendor")))
            sincePreviousReading << QStringLiteral("other");
        if (named != table)
            return 0;
        if (state == Waiting && sincePreviousReading == QStringList{QStringLiteral("card")})
            state = setUntold(true) ? Untold : Failed;
        else if (state == Untold)
            state = setUntold(false) ? Back : Failed;
        sincePreviousReading.clear();
        return 0;
    });
    const auto unwatch = qScopeGuard([] {
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });
    const bool first = update(*device);
    JXFileCallWatch::setHook({});
    if (state == Untold)
        state = setUntold(false) ? Back : Failed;
    QCOMPARE(state, int(Back));
    QVERIFY(!first);
    QCOMPARE(snapshot(map), mapBefore);
    QVERIFY(update(*device));
    QVERIFY(snapshot(map) != mapBefore);
    if (component.isEmpty())
        QCOMPARE(readAll(map + kCountries + QLatin1String("/Alpha.map")), QByteArray("new map"));
    else
        QCOMPARE(readAll(map + QLatin1String("/data/version.ini")).contains("2.0.0.0"), true);
}

void TestJXZelto50Map::cardRemountedAtAnyReadingOfTheTable_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("component"); // empty: the map data update
    QTest::addColumn<QString>("version");
    QTest::newRow("map data update") << kModel << QString() << QString();
    QTest::newRow("GPS engine, Zelto60")
        << QStringLiteral("Zelto60") << QStringLiteral("GPST_ENGINE") << QStringLiteral("2.0.0.0");
    QTest::newRow("map-engine data, Zelto60")
        << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("2.0.0.0^2.0.0.0");
}

// The device's own map card remounted by the desktop at any one reading of the mount table the update makes (gone
// from that reading, back at the next): the update either changes the card or fails. It never reports success with
// the card as it was.
void TestJXZelto50Map::cardRemountedAtAnyReadingOfTheTable()
{
    QFETCH(QString, model);
    QFETCH(QString, component);
    QFETCH(QString, version);
    writeFile(m_volume + QLatin1String("/oriska/applications/cycling/data/version.ini"),
              "version=9.0.0.0\ndat=9.0.0.0\n");
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    const QString package = path(QStringLiteral("component.zip"));
    writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=2.0.0.0\n"},
                                                {QStringLiteral("mapengine.dll"), "engine"},
                                                {QStringLiteral("gpstuner.dat"), "tuner data"}}));
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    QVERIFY(!map.isEmpty());
    const QString partition = QStringLiteral("sd") + QLatin1Char(char('b' + m_disks + 1)) + QLatin1Char('1');
    const QString table = QDir::cleanPath(m_system->root() + QLatin1String("/proc/self/mountinfo"));
    int readings = 0;
    for (int at = 1; at <= 200; ++at) {
        writeFile(map + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
        writeFile(map + kCountries + QLatin1String("/Alpha.map"), "old map");
        QFile::remove(map + QLatin1String("/data/mapengine.dll"));
        QFile::remove(map + QLatin1String("/data/gpstuner.dat"));
        const JXTestFiles::FileSnapshot before = snapshot(map);
        auto device = makeDevice();
        enum { Waiting, Gone, Back, Failed };
        int state = Waiting;
        int reading = 0;
        JXFileCallWatch::start(m_temp->path());
        JXFileCallWatch::setHook([&](const char* call, int folder, const char* name) {
            if (JXFileCallWatch::hookedCallChanges(call) || JXFileCallWatch::hookedPath(folder, name) != table)
                return 0;
            ++reading;
            if (state == Waiting && reading == at)
                state = m_system->unmount(map) ? Gone : Failed;
            else if (state == Gone)
                state = m_system->mount(partition, map) ? Back : Failed;
            return 0;
        });
        const auto unwatch = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        const bool started = component.isEmpty()
                                 ? device->mapUpdate(path(QStringLiteral("maps")) + QLatin1Char('^') + model)
                                 : device->updateComponent(package, model, component, version);
        if (started)
            QVERIFY(actionEnds(*device));
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
        if (state == Gone)
            state = m_system->mount(partition, map) ? Back : Failed;
        QVERIFY(state != Failed);
        if (state == Waiting) {
            readings = at - 1;
            QVERIFY(started && !device->getError(nullptr));
            QVERIFY(snapshot(map) != before);
            break;
        }
        const QByteArray moment = "gone at reading " + QByteArray::number(at);
        const bool done = started && !device->getError(nullptr);
        QVERIFY2(!done || snapshot(map) != before, (moment + ": reported done, the card untouched").constData());
    }
    QVERIFY(readings > 0);
}

void TestJXZelto50Map::volumeBesideIsOnTheOwnUsbDevice_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("untold"); // how its USB device cannot be told as it is changed; empty: it can
    QTest::newRow("a volume of the own USB device") << true << QString();
    QTest::newRow("a volume of another device's") << false << QString();
    QTest::newRow("a volume of the own USB device whose disk is not found") << true << "sysfs link unresolved";
    QTest::newRow("a volume of the own USB device missing from the mount table") << true << "remounted";
}

// However a path comes to a volume beside the device, the volume changes only when it is a disk of the device's
// own USB device: neither one of another device's nor one whose USB device cannot be told as it is changed, though
// its folder is the one it was.
void TestJXZelto50Map::volumeBesideIsOnTheOwnUsbDevice()
{
    QFETCH(bool, own);
    QFETCH(QString, untold);
    const QString map = addMapVolume(QStringLiteral("zelto60map"), QStringLiteral("Vexmor"), own ? kOwnPort : 9);
    QVERIFY(!map.isEmpty());
    writeFile(map + kCountries + QLatin1String("/Alpha.map"), "old map");
    auto device = makeDevice(std::make_unique<MapBesideByItself>());
    if (untold == QLatin1String("remounted")) {
        QVERIFY(m_system->unmount(map));
    } else if (!untold.isEmpty()) {
        const QString link = m_system->root() + QStringLiteral("/sys/dev/block/8:%1").arg(16 * (m_disks + 1) + 1);
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFile::rename(link, link + QLatin1String(".away")));
    }
    const bool changed = own && untold.isEmpty();

    const bool done = mapUpdate(*device, map + QLatin1Char('^') + kModel);
    QCOMPARE(readAll(map + kCountries + QLatin1String("/Alpha.map")),
             changed ? QByteArray("beside") : QByteArray("old map"));
    QCOMPARE(done, changed);
}

void TestJXZelto50Map::anotherDevicesMapVolumeAtTheMapPath_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("component"); // empty: the map data update
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("at"); // the look-up of the map volume's path that the swap comes before
    for (int at = 1; at <= 6; ++at) {
        const QString moment = QStringLiteral(", at look-up %1").arg(at);
        QTest::newRow(qPrintable(QStringLiteral("map data update") + moment)) << kModel << QString() << QString() << at;
        QTest::newRow(qPrintable(QStringLiteral("GPS engine, Zelto50") + moment))
            << QStringLiteral("Zelto50") << QStringLiteral("GPST_ENGINE") << QStringLiteral("2.0.0.0") << at;
        QTest::newRow(qPrintable(QStringLiteral("map-engine data, Zelto60") + moment))
            << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("2.0.0.0^2.0.0.0") << at;
    }
}

// A's map volume listed, then, as the update looks up its path (a volume beside the device taken, or a change
// confirmed), A's map volume unmounted and B's, of another USB device, mounted at the same path; A stays at its
// drive. Nothing reaches B's map volume, whether the swap comes before or after the root is held, and the update
// fails.
void TestJXZelto50Map::anotherDevicesMapVolumeAtTheMapPath()
{
    QFETCH(QString, model);
    QFETCH(QString, component);
    QFETCH(QString, version);
    QFETCH(int, at);
    const QString map = addMapVolume(QStringLiteral("zelto60map"));
    const QString mapB = addMapVolume(QStringLiteral("B-zelto60map"), QStringLiteral("Vexmor"), 9);
    QVERIFY(!map.isEmpty() && !mapB.isEmpty());
    const QString partitionB = QStringLiteral("sd") + QLatin1Char(char('b' + m_disks + 1)) + QLatin1Char('1');
    for (const QString& volume : {map, mapB}) {
        writeFile(volume + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
        writeFile(volume + kCountries + QLatin1String("/Alpha.map"), "old map");
    }
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    // The own drive's engine is newer: the component update goes straight on to the map volume.
    writeFile(m_volume + QLatin1String("/oriska/applications/cycling/data/version.ini"), "version=9.0.0.0\n");
    const QString package = path(QStringLiteral("component.zip"));
    writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=2.0.0.0\n"},
                                                {QStringLiteral("mapengine.dll"), "engine"},
                                                {QStringLiteral("gpstuner.dat"), "tuner data"}}));
    const JXTestFiles::FileSnapshot mapBBefore = snapshot(mapB);
    auto device = makeDevice();

    const QString root = QDir::cleanPath(map);
    QAtomicInt lookUps;
    QAtomicInt swapped;
    JXFileCallWatch::start(m_temp->path());
    JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
        if (JXFileCallWatch::hookedPath(folder, name) != root || lookUps.fetchAndAddOrdered(1) + 1 != at)
            return 0;
        const bool done = m_system->unmount(mapB) && m_system->unmount(map) &&
                          ::rename(QFile::encodeName(map).constData(),
                                   QFile::encodeName(path(QStringLiteral("A-away"))).constData()) == 0 &&
                          ::rename(QFile::encodeName(mapB).constData(), QFile::encodeName(map).constData()) == 0 &&
                          m_system->mount(partitionB, map);
        swapped.storeRelease(done ? 1 : 2);
        return 0;
    });
    const auto unwatch = qScopeGuard([] {
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });
    bool started = false;
    if (component.isEmpty()) {
        started = device->mapUpdate(path(QStringLiteral("maps")) + QLatin1Char('^') + model);
    } else {
        started = device->updateComponent(package, model, component, version);
    }
    QVERIFY(started);
    QVERIFY(actionEnds(*device));
    QCOMPARE(swapped.loadAcquire(), 1);
    QVERIFY(device->getError(nullptr));
    QCOMPARE(snapshot(map), mapBBefore);
}

// ---- Another device at the own drive ----------------------------------------------------------------------------

void TestJXZelto50Map::anotherDeviceAtTheDriveDuringTheUpdate_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("component"); // empty: the map data update
    QTest::addColumn<QString>("version");
    QTest::newRow("map data update") << kModel << QString() << QString();
    QTest::newRow("GPS engine, Zelto50") << QStringLiteral("Zelto50") << QStringLiteral("GPST_ENGINE")
                                         << QStringLiteral("2.0.0.0");
    QTest::newRow("GPS engine, Zelto60") << QStringLiteral("Zelto60") << QStringLiteral("GPST_ENGINE")
                                         << QStringLiteral("2.0.0.0");
    QTest::newRow("map-engine data, Zelto60")
        << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("2.0.0.0^2.0.0.0");
}

// B put at A's drive while A's update runs, once the update has confirmed A and listed its map volume; the map
// volume stays where it was, so its held root still names it. Only the device confirmed at its drive before each
// change beside it keeps A's update off the map volume from then on: the action ends as refused, the map keeps
// its old description and gets no component, and neither device's own volume changes.
void TestJXZelto50Map::anotherDeviceAtTheDriveDuringTheUpdate()
{
    QFETCH(QString, model);
    QFETCH(QString, component);
    QFETCH(QString, version);
    const QString map = addMapVolume(QStringLiteral("Zelto60MAP"));
    writeFile(map + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new alpha");
    writeFile(path(QStringLiteral("maps/Beta/Beta.map")), "new beta");
    // The own drive's engine is newer: the component update goes straight on to the map volume.
    writeFile(m_volume + QLatin1String("/oriska/applications/cycling/data/version.ini"), "version=9.0.0.0\n");
    const QString package = path(QStringLiteral("package/component.zip"));
    writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=2.0.0.0\n"},
                                                {QStringLiteral("mapengine.dll"), "engine"},
                                                {QStringLiteral("gpstuner.dat"), "tuner data"}}));
    const JXTestFiles::FileSnapshot mapBefore = snapshot(map);
    const JXTestFiles::FileSnapshot ownBefore = snapshot(m_volume);
    auto device = makeDevice();

    // The map update swaps as it reads a country for its copy; a component update as it unpacks its package.
    const QString trigger =
        component.isEmpty() ? QDir::cleanPath(path(QStringLiteral("maps/Beta/Beta.map"))) : QDir::cleanPath(package);
    QAtomicInt swapped;
    QString away;
    JXFileCallWatch::start(QFileInfo(trigger).path());
    JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
        if (JXFileCallWatch::hookedPath(folder, name) != trigger || !swapped.testAndSetOrdered(0, 1))
            return 0;
        away = putDeviceB();
        swapped.storeRelease(away.isEmpty() ? 3 : 2);
        return 0;
    });
    const auto unwatch = qScopeGuard([] {
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });
    const bool started = component.isEmpty()
                             ? device->mapUpdate(path(QStringLiteral("maps")) + QLatin1Char('^') + model)
                             : device->updateComponent(package, model, component, version);
    QVERIFY(started);
    QVERIFY(actionEnds(*device));
    QCOMPARE(swapped.loadAcquire(), 2);
    int code = 0;
    QVERIFY(device->getError(&code));
    QCOMPARE(code, JXClient::DeviceChangedError);
    if (component.isEmpty()) {
        // A country may have been copied as the swap came; the description names none of them.
        const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>old</maps>"},
                                                    {"temp.xml", "<maps>new</maps>"}};
        QCOMPARE(snapshot(map + kMapsInfo), description);
    } else {
        QCOMPARE(snapshot(map), mapBefore);
    }
    QCOMPARE(snapshot(away), ownBefore);
    const JXTestFiles::FileSnapshot bOwn{{"System", "<dir>"}, {"System/device.txt", "[UUID]\nUUID=CD34000000000002\n"}};
    QCOMPARE(snapshot(m_volume), bOwn);
}

void TestJXZelto50Map::anotherDeviceChangesNoVolume_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("component"); // empty: the map data update
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("around"); // the update reaches the map volume past GetDriveDisks
    const QString none;
    QTest::newRow("map data update") << kModel << none << none << false;
    QTest::newRow("GPS engine, Zelto50") << QStringLiteral("Zelto50") << QStringLiteral("GPST_ENGINE")
                                         << QStringLiteral("9.9.9.9") << false;
    QTest::newRow("GPS engine, Zelto60") << QStringLiteral("Zelto60") << QStringLiteral("GPST_ENGINE")
                                         << QStringLiteral("9.9.9.9") << false;
    QTest::newRow("map-engine data, Zelto60")
        << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("9.9.9.9^9.9.9.9") << false;
    QTest::newRow("map volume reached past the finding") << kModel << none << none << true;
}

// B was put at A's drive after the search found A: an action that would reach the map volume beside the drive
// changes nothing on any volume, and tells the user the device is not the one shown.
void TestJXZelto50Map::anotherDeviceChangesNoVolume()
{
    QFETCH(QString, model);
    QFETCH(QString, component);
    QFETCH(QString, version);
    QFETCH(bool, around);
    const QString map = addMapVolume(QStringLiteral("Zelto60MAP"));
    writeFile(map + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
    writeFile(map + kCountries + QLatin1String("/Alpha.map"), "old map");
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
    const QString package = path(QStringLiteral("component.zip"));
    writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=9.9.9.9\n"},
                                                {QStringLiteral("mapengine.dll"), "engine"},
                                                {QStringLiteral("gpstuner.dat"), "tuner data"}}));
    auto device = around ? makeDevice(std::make_unique<MapAroundTheFinding>()) : makeDevice();
    const QString away = putDeviceB();
    QVERIFY(!away.isEmpty());
    const JXTestFiles::FileSnapshot mapBefore = snapshot(map);
    const JXTestFiles::FileSnapshot bBefore = snapshot(m_volume);
    const JXTestFiles::FileSnapshot aBefore = snapshot(away);

    const bool started =
        component.isEmpty()
            ? device->mapUpdate((around ? map : path(QStringLiteral("maps"))) + QLatin1Char('^') + model)
            : device->updateComponent(package, model, component, version);
    QVERIFY(started);
    QVERIFY(actionEnds(*device));
    int code = 0;
    QVERIFY(device->getError(&code));
    QCOMPARE(code, JXClient::DeviceChangedError);
    QCOMPARE(snapshot(map), mapBefore);
    QCOMPARE(snapshot(m_volume), bBefore);
    QCOMPARE(snapshot(away), aBefore);
}

// The device swapped while its map update runs, once the update has confirmed it: A pulled with its map volume,
// and B of the same model put at both places as one country's file is copied. Nothing of A's update reaches B's
// volumes: neither another country's files nor the switch of its map description.
void TestJXZelto50Map::anotherDeviceDuringTheMapUpdateChangesNoVolume()
{
    const QString map = addMapVolume(QStringLiteral("Zelto60MAP"));
    writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new alpha");
    writeFile(path(QStringLiteral("maps/Beta/Beta.map")), "new beta");
    // B's map volume, made beside A's until it takes its place.
    const QString mapB = path(QStringLiteral("mapB"));
    QDir().mkpath(mapB + kCountries);
    writeFile(mapB + kCountries + QLatin1String("/Beta.map"), "B's beta");
    writeFile(mapB + kMapsInfo + QLatin1String("/currentMap.xml"), "<maps>B</maps>");
    writeFile(mapB + kMapsInfo + QLatin1String("/temp.xml"), "<maps>B next</maps>");
    const JXTestFiles::FileSnapshot mapBBefore = snapshot(mapB);
    auto device = makeDevice();

    const QString second = QDir::cleanPath(path(QStringLiteral("maps/Beta/Beta.map")));
    QAtomicInt swapped;
    QString away;
    JXFileCallWatch::start(path(QStringLiteral("maps")));
    JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
        if (JXFileCallWatch::hookedPath(folder, name) != second || !swapped.testAndSetOrdered(0, 1))
            return 0;
        away = putDeviceB();
        const QByteArray mapPath = QFile::encodeName(map);
        const bool mapSwapped =
            ::rename(mapPath.constData(), QFile::encodeName(path(QStringLiteral("mapA"))).constData()) == 0 &&
            ::rename(QFile::encodeName(mapB).constData(), mapPath.constData()) == 0;
        swapped.storeRelease(!away.isEmpty() && mapSwapped ? 2 : 3);
        return 0;
    });
    const auto unwatch = qScopeGuard([] {
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });
    static_cast<void>(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1Char('^') + kModel));
    QCOMPARE(swapped.loadAcquire(), 2);
    QCOMPARE(snapshot(map), mapBBefore);
    const JXTestFiles::FileSnapshot bOwn{{"System", "<dir>"}, {"System/device.txt", "[UUID]\nUUID=CD34000000000002\n"}};
    QCOMPARE(snapshot(m_volume), bOwn);
}
