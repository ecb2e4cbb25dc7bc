// The device's tree changed after a clean connect: each family's operations with a hostile object put in place
// once the connect is over (the table and its runner are the fixture's), and the map device's ride list and delete
// once the ride-log folder or the route database became a link to the computer's copy of the same rides.

#include "jxvolumehostilefixture.h"

#include "ghtestsqlite.h"
#include "jxtestfiles.h"
#include "jxwarningcount.h"

using JXTestFiles::readAll;
using JXTestFiles::stateOf;
using JXTestFiles::writeFile;

class TestJXVolumeAfterConnect : public JXVolumeHostileFixture
{
    Q_OBJECT

    // Connects on the clean fixture, then puts the row's hostile object in place and runs the operation.
    void hostileObjectAfterTheConnect(const std::function<bool(TestJXVolumeAfterConnect&)>& connect)
    {
        const auto disconnected = qScopeGuard([this] { m_connected.reset(); });
        QVERIFY2(connect(*this), "the connect failed on the clean fixture");
        hostileObjectAtEveryName();
    }

    void mapDeviceAfterItsConnect()
    {
        hostileObjectAfterTheConnect([](TestJXVolumeAfterConnect& test) {
            test.m_connected = test.mapDevice();
            return test.m_connected->initial();
        });
    }

private slots:
    void initTestCase() { makeDatabases(); }
    void init() { startVolume(); }
    void cleanup() { stopVolume(); }

    // The map device's own files here, its databases and ride logs in the next: one table would take longer than
    // one test may.
    void mapDeviceChangedAfterTheConnect_data() { addHostileRows(mapOperations()); }
    void mapDeviceChangedAfterTheConnect() { mapDeviceAfterItsConnect(); }
    void mapDataChangedAfterTheConnect_data() { addHostileRows(mapDataOperations()); }
    void mapDataChangedAfterTheConnect() { mapDeviceAfterItsConnect(); }
    void fitDeviceChangedAfterTheConnect_data() { addHostileRows(fitOperations()); }
    void fitDeviceChangedAfterTheConnect()
    {
        hostileObjectAfterTheConnect([](TestJXVolumeAfterConnect& test) { return test.fitDevice()->initial(); });
    }
    void libraryDeviceChangedAfterTheConnect_data() { addHostileRows(libraryOperations()); }
    void libraryDeviceChangedAfterTheConnect()
    {
        hostileObjectAfterTheConnect([](TestJXVolumeAfterConnect& test) { return test.galDevice()->initial(); });
    }

    // As seen: after a clean connect the ride-log folder becomes a link to a folder of the computer that holds logs
    // of the same rides, or route.dat a link to a database of the computer holding the same rides. Listing and
    // deleting the rides leave both alone, the database checked by the database tool too, and fail with a reason.
    void rideOperationsAfterTheConnectStayOnTheVolume_data()
    {
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<bool>("remove");
        for (const QString& replaced : {kRideLogs, kRouteDb}) {
            QTest::addRow("%s, list", qPrintable(replaced)) << replaced << false;
            QTest::addRow("%s, delete", qPrintable(replaced)) << replaced << true;
        }
    }

    void rideOperationsAfterTheConnectStayOnTheVolume()
    {
        QFETCH(QString, replaced);
        QFETCH(bool, remove);
        const QString outsideRides = outsideFile(QStringLiteral("rides"));
        writeStoredRideLogs(outsideRides);
        writeFile(outsideRides + QLatin1Char('/') + kUnfinishedLog, "outside unfinished ride");
        const QString outsideDb = outsideFile(QStringLiteral("route.dat"));
        writeFile(outsideDb, m_routeDb);
        const QByteArray countRides = "SELECT count(*) FROM TraceLog;";
        QCOMPARE(GHTestSqlite::query(outsideDb, countRides).trimmed(), QStringLiteral("2"));

        m_connected = mapDevice();
        const auto disconnected = qScopeGuard([this] { m_connected.reset(); });
        QVERIFY(m_connected->initial());
        const QString target = onVolume(replaced);
        if (QFileInfo(target).isDir())
            QVERIFY(QDir(target).removeRecursively());
        else
            QVERIFY(QFile::remove(target));
        QVERIFY(QFile::link(replaced == kRouteDb ? outsideDb : outsideRides, target));
        const QMap<QString, QString> before = stateOf(m_outside);

        JXWarningCount logged;
        bool worked = false;
        auto device = connectedMapDevice();
        QVector<JXClientData> rides;
        if (remove)
            worked = device->deleteTrack(int(kStoredRide));
        else
            device->getTracks(rides);
        logged.stop();

        QCOMPARE(stateOf(m_outside), before);
        QCOMPARE(GHTestSqlite::query(outsideDb, countRides).trimmed(), QStringLiteral("2"));
        QVERIFY(!worked);
        QVERIFY(logged.warnings() > 0);
    }
};

QTEST_GUILESS_MAIN(TestJXVolumeAfterConnect)
#include "tst_jxvolumeafterconnect.moc"
