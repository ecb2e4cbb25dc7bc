/*
 * Checks GHTraceLog's static settings and file names: the version string decides deprecated(), the
 * defaults hold before any setter runs, and each per-ride name is the home folder, a slash, the id
 * in decimal and a fixed suffix. The slots run in declaration order and share GHTraceLog's static
 * state, so a slot that changes a setting puts it back.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "ridelog/ghtracelog.h"

class TestGHTraceLog : public QObject
{
    Q_OBJECT

private slots:
    void deprecated_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("deprecated");

        // Both rows beginning with upper-case GH2 count as current; the lower-case prefix, the GH1
        // value, the initial version and the empty string are all deprecated.
        QTest::newRow("current layout") << "GH2.0.1.3" << false;
        QTest::newRow("exactly GH2") << "GH2" << false;
        QTest::newRow("lower case") << "gh2.0.1.3" << true;
        QTest::newRow("initial version") << "0.0.0.0" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("GH1") << "GH1.9.9.9" << true;
    }

    void deprecated()
    {
        QFETCH(QString, version);
        QFETCH(bool, deprecated);
        const QString before = GHTraceLog::getSystemVersion();
        GHTraceLog::setSystemVersion(version);
        QCOMPARE(GHTraceLog::deprecated(), deprecated);
        GHTraceLog::setSystemVersion(before);
    }

    void initialValues()
    {
        QCOMPARE(GHTraceLog::getSystemVersion(), QStringLiteral("0.0.0.0"));
        QVERIFY(GHTraceLog::deprecated());
        QCOMPARE(GHTraceLog::getUserProfile(), QStringLiteral("UserProfile.xml"));
        QCOMPARE(GHTraceLog::getModelName(), QStringLiteral("Zelto50"));
        // With no folder set the names start at the root slash.
        QCOMPARE(GHTraceLog::getHomeDir(), QString());
        QCOMPARE(GHTraceLog::getTraceLogGPS(7), QStringLiteral("/7-GPS.dat"));
    }

    void perIdNames()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString home = scratch.path() + "/a/b/logs";
        // setHomeDir creates the missing nested folders, as the isDir check shows.
        GHTraceLog::setHomeDir(home);
        QVERIFY(QFileInfo(home).isDir());
        QCOMPARE(GHTraceLog::getHomeDir(), home);

        const quint32 id = 4294967295u; // plain decimal, never negative or padded
        // The largest quint32 comes out as unsigned decimal; GPS and TRN end in .dat, the four XML
        // logs in .xml and DBG in .log.
        QCOMPARE(GHTraceLog::getTraceLogGPS(id), home + "/4294967295-GPS.dat");
        QCOMPARE(GHTraceLog::getTraceLogTRN(id), home + "/4294967295-TRN.dat");
        QCOMPARE(GHTraceLog::getTraceLogUSR(id), home + "/4294967295-USR.xml");
        QCOMPARE(GHTraceLog::getTraceLogPLN(id), home + "/4294967295-PLN.xml");
        QCOMPARE(GHTraceLog::getTraceLogSTA(id), home + "/4294967295-STA.xml");
        QCOMPARE(GHTraceLog::getTraceLogWRK(id), home + "/4294967295-WRK.xml");
        QCOMPARE(GHTraceLog::getTraceLogST2(id), home + "/4294967295-ST2.xml");
        QCOMPARE(GHTraceLog::getTraceLogDBG(id), home + "/4294967295-DBG.log");
        QCOMPARE(GHTraceLog::getTraceLogGPS(5), home + "/5-GPS.dat");
        // Clearing the folder again leaves later code with the default root-based names.
        GHTraceLog::setHomeDir(QString());
    }

    void recordStartsEmpty()
    {
        const GHTraceLogRecord record;
        QVERIFY(record.title.isEmpty() && record.abstract.isEmpty() && record.author.isEmpty());
        QVERIFY(record.startCountry.isEmpty() && record.endPlace.isEmpty());
        // The numeric fields are checked through their sum, which is zero for a
        // default-constructed record.
        QCOMPARE(record.id, 0u);
        QCOMPARE(record.totalLength + record.elevation + record.startLon + record.upperRightLat + record.maxElevation +
                     record.minElevation + record.startTime + record.endTime + record.activityType + record.routeType,
                 0);
    }
};

QTEST_GUILESS_MAIN(TestGHTraceLog)
#include "tst_ghtracelog.moc"
