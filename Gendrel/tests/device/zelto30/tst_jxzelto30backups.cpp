// The backups a first-generation write-back keeps before it erases the device: their names per model and device,
// their order and number, backups of one device at once, and a damaged flash kept beside the last whole one.

#include "jxzelto30fixture.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <memory>
#include <thread>

#include "jxenv.h"
#include "jxpsfimagefixture.h"
#include "jxrealmount.h"
#include "jxsimulatedsystem.h"
#include "jxvirtualclock.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "system/jxoperatingsystem.h"

class TestJXZelto30Backups : public JXZelto30Fixture
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_bed.setUp(kFlashSize)); }

    void cleanup() { m_bed.reset(); }

    void writeBacksKeepEveryDataBackup_data()
    {
        QTest::addColumn<bool>("firstFails");
        // The first client's write-back dies after the erase (its writes never stick); a new client on the blank
        // device changes the profile and writes back.
        QTest::newRow("second client on the blank device") << true;
        // One client writes back twice: the second backup is what the first write-back left on the device.
        QTest::newRow("one client writes back twice") << false;
    }

    void writeBacksKeepEveryDataBackup()
    {
        QFETCH(bool, firstFails);
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        const QDateTime first(QDate(2026, 12, 11), QTime(4, 38, 53), Qt::UTC);
        m_bed.clock()->setLocalDateTime(first);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QVERIFY(client->psf()->deletePOIs({0}));
        client->setDirty();
        m_bed.flash()->setDropWrites(firstFails);
        QCOMPARE(client->runFinalize(), !firstFails);
        m_bed.flash()->setDropWrites(false);
        const QByteArray afterFirst = m_bed.flash()->externalFlash();
        if (firstFails)
            QCOMPARE(afterFirst, QByteArray(kFlashSize, char(0xFF)));

        m_bed.clock()->setLocalDateTime(first.addSecs(60));
        std::unique_ptr<Zelto30Under> second;
        Zelto30Under* writer = client.get();
        if (firstFails) {
            second = makeClient();
            writer = second.get();
        }
        QVERIFY(writer->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("177")}}));
        QVERIFY(writer->runFinalize());

        QStringList names{QStringLiteral("Zelto35flash-backup-000001-SIMULATED-DEVICE.dat")};
        QVector<QByteArray> contents{flash};
        if (!firstFails) {
            names << QStringLiteral("Zelto35flash-backup-000002-SIMULATED-DEVICE.dat");
            contents << afterFirst;
        }
        const QStringList backups = writer->flashBackups();
        QStringList backupNames;
        for (const QString& path : backups)
            backupNames << QFileInfo(path).fileName();
        QCOMPARE(backupNames, names);
        for (int i = 0; i < backups.size(); ++i)
            QVERIFY2(fileBytes(backups.at(i)) == contents.at(i), qPrintable(names.at(i)));
        // The user's data comes back from the first backup: its data store with the one POI.
        QCOMPARE(poisReadBack(fileBytes(backups.first())), 1);
    }

    // Only the model's own names count, oldest first: those of earlier versions by their time (names of the same time
    // and number keep their order), then the numbered ones by their number, not their text.
    void backupsAreTheModelsTimedNames()
    {
        QDir folder(m_bed.folder()->path());
        for (const char* name :
             {"Zelto35flash-backup-000010-AB12.dat", "Zelto35flash-backup-9-Z_-z.dat",
              "Zelto35flash-backup-20260101T120000Z.dat", "Zelto35flash-backup-20260101T120000Z-2.dat",
              "Zelto35flash-backup-20260101T120000Z-1.dat", "zelto35flash-backup-20260102T120000Z.dat",
              "Zelto35flash-backup-20260102T120000Z.DAT", "Zelto35flash-backup-20260102T120000Z.dat.part",
              "Zelto35flash-backup-2026010T120000Z.dat", "XZelto35flash-backup-20260102T120000Z.dat",
              "Zelto35flash-backup-20260102T120000Z-.dat", "Zelto35flash-backup-20260102T120000Z.dat\n",
              "Zelto35flash-backup-000011-AB12.dat.part", ".Zelto35flash-backup-1-0.part",
              "Zelto35flash-backup-000012-.dat", "Zelto35flash-backup-000013-A B.dat",
              "Zelto35flash-backup-0000000000000000014-AB12.dat", "Zelto35flash-backup--15-AB12.dat",
              "Zelto35flash-backup-000016-AB12-20260102T120000Z.dat.tmp"})
            QVERIFY(writeFile(folder.filePath(QString::fromLatin1(name)), "backup"));
        QVERIFY(folder.mkdir(QStringLiteral("Zelto35flash-backup-20260103T120000Z.dat")));
        std::unique_ptr<Zelto30Under> client = makeClient();
        QStringList names;
        for (const QString& path : client->flashBackups())
            names << QFileInfo(path).fileName();
        QCOMPARE(names,
                 (QStringList{"Zelto35flash-backup-20260101T120000Z-1.dat", "Zelto35flash-backup-20260101T120000Z.dat",
                              "Zelto35flash-backup-20260101T120000Z-2.dat", "Zelto35flash-backup-9-Z_-z.dat",
                              "Zelto35flash-backup-000010-AB12.dat"}));
    }

    // The numbers the listing reads end at 18 digits: the backup that takes the last of them is listed as the newest,
    // and after it a write-back is refused, the device left as it was, rather than keep a backup that no listing,
    // restore or trim would ever see.
    void highestBackupNumberIsNeverPassed()
    {
        QDir folder(m_bed.folder()->path());
        QVERIFY(writeFile(folder.filePath(QStringLiteral("Zelto35flash-backup-999999999999999998-AB12.dat")), "old"));
        m_bed.flash()->setUuid("DEVICE-ONE");
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("171")}}));
        QVERIFY(client->runFinalize());
        QCOMPARE(QFileInfo(client->flashBackups().last()).fileName(),
                 QStringLiteral("Zelto35flash-backup-999999999999999999-DEVICE-ONE.dat"));

        const QByteArray device = m_bed.flash()->externalFlash();
        QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("172")}}));
        QVERIFY(!client->runFinalize());
        QCOMPARE(m_bed.flash()->externalFlash(), device);
        QCOMPARE(folder.entryList({QStringLiteral("Zelto35flash-backup-*")}, QDir::Files).size(), 2);
    }

    void backupsKeepTheLastFive()
    {
        QDir folder(m_bed.folder()->path());
        for (int day = 1; day <= 5; ++day)
            QVERIFY(writeFile(folder.filePath(QStringLiteral("Zelto35flash-backup-2026010%1T120000Z.dat").arg(day)),
                              QByteArray(16, char('0' + day))));
        // A file that only looks alike is none of them.
        QVERIFY(writeFile(folder.filePath(QStringLiteral("Zelto35flash-backup.dat")), "older program"));
        m_bed.clock()->setLocalDateTime(QDateTime(QDate(2026, 12, 11), QTime(4, 38, 53), Qt::UTC));
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        client->setDirty();
        QVERIFY(client->runFinalize());
        QStringList backups = client->flashBackups();
        QCOMPARE(backups.size(), 5);
        QCOMPARE(QFileInfo(backups.first()).fileName(), QStringLiteral("Zelto35flash-backup-20260102T120000Z.dat"));
        QCOMPARE(fileBytes(backups.last()), flash);
        QVERIFY(!folder.exists(QStringLiteral("Zelto35flash-backup-20260101T120000Z.dat")));
        QVERIFY(folder.exists(QStringLiteral("Zelto35flash-backup.dat")));

        // Within the same second the next backup takes the next number and counts as the newest.
        QByteArray written = m_bed.flash()->externalFlash();
        QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("150")}}));
        QVERIFY(client->runFinalize());
        backups = client->flashBackups();
        QCOMPARE(backups.size(), 5);
        QCOMPARE(QFileInfo(backups.first()).fileName(), QStringLiteral("Zelto35flash-backup-20260103T120000Z.dat"));
        QCOMPARE(QFileInfo(backups.last()).fileName(), QStringLiteral("Zelto35flash-backup-000002-SIMULATED-DEVICE.dat"));
        QCOMPARE(fileBytes(backups.last()), written);

        // The earlier versions' names go like the others, but the newest of them stays as a device's newest backup:
        // which device it was is not known.
        for (int mhr = 151; mhr <= 154; ++mhr) {
            written = m_bed.flash()->externalFlash();
            QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QString::number(mhr)}}));
            QVERIFY(client->runFinalize());
        }
        QStringList names;
        for (const QString& path : client->flashBackups())
            names << QFileInfo(path).fileName();
        QCOMPARE(names,
                 (QStringList{"Zelto35flash-backup-20260105T120000Z.dat", "Zelto35flash-backup-000002-SIMULATED-DEVICE.dat",
                              "Zelto35flash-backup-000003-SIMULATED-DEVICE.dat", "Zelto35flash-backup-000004-SIMULATED-DEVICE.dat",
                              "Zelto35flash-backup-000005-SIMULATED-DEVICE.dat", "Zelto35flash-backup-000006-SIMULATED-DEVICE.dat"}));
        QCOMPARE(fileBytes(folder.filePath(names.last())), written);
    }

    void backupsFollowTheirCreationNotTheClock_data()
    {
        QTest::addColumn<int>("earlier"); // write-backs one minute apart before the one that fails
        QTest::addColumn<QDateTime>("failingAt");
        const QDateTime start(QDate(2026, 12, 11), QTime(4, 38, 53), Qt::UTC);
        QTest::newRow("clock back a day") << 5 << start.addDays(-1);
        QTest::newRow("clock back to 2000") << 5 << QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
        // Six write-backs and the seventh within one second.
        QTest::newRow("seven in one second") << 6 << start;
    }

    // The write-back that fails after its erase keeps what the device held in the newest backup, and the log names
    // that backup, whatever the clock says.
    void backupsFollowTheirCreationNotTheClock()
    {
        QFETCH(int, earlier);
        QFETCH(QDateTime, failingAt);
        const QDateTime start(QDate(2026, 12, 11), QTime(4, 38, 53), Qt::UTC);
        const bool sameSecond = failingAt == start;
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        for (int i = 0; i < earlier; ++i) {
            m_bed.clock()->setLocalDateTime(sameSecond ? start : start.addSecs(60 * i));
            QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QString::number(150 + i)}}));
            QVERIFY(client->runFinalize());
        }

        const QByteArray held = m_bed.flash()->externalFlash();
        m_bed.clock()->setLocalDateTime(failingAt);
        QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("190")}}));
        m_bed.flash()->setDropWrites(true);
        const QString kept =
            QDir(m_bed.folder()->path())
                .filePath(
                    QStringLiteral("Zelto35flash-backup-%1-SIMULATED-DEVICE.dat").arg(earlier + 1, 6, 10, QLatin1Char('0')));
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(
                QStringLiteral("data from before the erase is kept in \"%1\"$").arg(QRegularExpression::escape(kept))));
        QVERIFY(!client->runFinalize());
        QCOMPARE(m_bed.flash()->externalFlash(), QByteArray(kFlashSize, char(0xFF)));
        const QStringList backups = client->flashBackups();
        QVERIFY(fileBytes(backups.last()) == held);
        QCOMPARE(backups.last(), kept);
        QCOMPARE(backups.size(), JXFlashBackup::KeptBackups);
    }

    void backupNamesCarryTheDevice_data()
    {
        QTest::addColumn<QByteArray>("uuid"); // the last 16 bytes of the device's UUID block
        QTest::addColumn<QString>("device");
        QTest::newRow("letters and digits") << QByteArray("0123456789ABCDEF") << "0123456789ABCDEF";
        QTest::newRow("padded with zeros") << QByteArray("AB-12_x") << "AB-12_x";
        QTest::newRow("blank block") << QByteArray(16, '\0') << "unknown";
        QTest::newRow("erased block") << QByteArray(16, '\xFF') << "unknown";
        // Bytes a name must not hold: the hex of them all, so that devices stay apart and the name in its folder.
        QTest::newRow("a path") << QByteArray("../../x\x01.dat") << "2e2e2f2e2e2f78012e646174";
    }

    void backupNamesCarryTheDevice()
    {
        QFETCH(QByteArray, uuid);
        QFETCH(QString, device);
        m_bed.flash()->setUuid(uuid);
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        client->setDirty();
        // A blank UUID tells no device apart: such a device is not written back, but its format keeps a backup.
        if (device == QLatin1String("unknown")) {
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("gave no UUID, or a blank one"));
            QVERIFY(!client->runFinalize());
            QCOMPARE(m_bed.flash()->externalFlash(), deviceFlash());
            client->formatDevice();
        } else {
            QVERIFY(client->runFinalize());
        }
        const QStringList names = QDir(m_bed.folder()->path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(names.filter(QStringLiteral("flash-backup")),
                 QStringList{QStringLiteral("Zelto35flash-backup-000001-%1.dat").arg(device)});
    }

    // Device 1's write-back fails after its erase; device 2 of the same model is written back five times: device 1's
    // data stays in its backup, the newest of that device.
    void backupsAreKeptPerDevice()
    {
        const QByteArray first = deviceFlash();
        m_bed.flash()->setUuid("DEVICE-ONE");
        m_bed.flash()->setExternalFlash(first);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QVERIFY(client->psf()->deletePOIs({0}));
        client->setDirty();
        m_bed.flash()->setDropWrites(true);
        QVERIFY(!client->runFinalize());
        m_bed.flash()->setDropWrites(false);

        QByteArray profile(4096, '\0');
        profile[0x100] = 2;
        m_bed.flash()->setUuid("DEVICE-TWO");
        m_bed.flash()->setExternalFlash(PSF1::deviceFlash(profile));
        std::unique_ptr<Zelto30Under> other = makeClient();
        QVERIFY(other->loadExtFlash());
        for (int i = 0; i < 5; ++i) {
            QVERIFY(other->saveProfile({{QStringLiteral("User MHR"), QString::number(150 + i)}}));
            QVERIFY(other->runFinalize());
        }

        const QStringList backups = other->flashBackups();
        QCOMPARE(backups.size(), JXFlashBackup::KeptBackups + 1);
        QCOMPARE(QFileInfo(backups.first()).fileName(), QStringLiteral("Zelto35flash-backup-000001-DEVICE-ONE.dat"));
        QVERIFY(fileBytes(backups.first()) == first);
        QCOMPARE(poisReadBack(fileBytes(backups.first())), 1);
        QCOMPARE(JXFlashBackup::timedBackups(QStringLiteral("Zelto35flash-backup"), QStringLiteral("DEVICE-TWO")),
                 backups.mid(1));
    }

    void simultaneousBackupsOfOneDeviceKeepBoth_data()
    {
        QTest::addColumn<int>("rounds");
        QTest::newRow("once") << 1;
        QTest::newRow("stress") << 50;
    }

    // Two write-backs of one device keep their backups at the same moment, from two threads: both stay, each with
    // its own bytes, and both calls say so.
    void simultaneousBackupsOfOneDeviceKeepBoth()
    {
        QFETCH(int, rounds);
        const QString stem = QStringLiteral("Zelto35flash-backup");
        for (int round = 0; round < rounds; ++round) {
            const QByteArray images[2] = {QByteArray(64 * 1024, char(2 * round)),
                                          QByteArray(64 * 1024, char(2 * round + 1))};
            QString kept[2];
            bool results[2] = {false, false};
            std::atomic<int> waiting(2);
            auto keep = [&](int k) {
                // Both start together, so that each chooses its name while the other does.
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                results[k] =
                    JXFlashBackup::keepTimedBackup(stem, QStringLiteral("0123456789ABCDEF"), images[k], &kept[k]);
            };
            std::thread one(keep, 0);
            std::thread two(keep, 1);
            one.join();
            two.join();
            const QString where = QStringLiteral("round %1").arg(round);
            QVERIFY2(results[0] && results[1], qPrintable(where));
            QVERIFY2(fileBytes(kept[0]) == images[0], qPrintable(where));
            QVERIFY2(fileBytes(kept[1]) == images[1], qPrintable(where));
        }
        // Nothing is left beside them.
        QCOMPARE(QDir(m_bed.folder()->path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
                 QStringList());
    }

    // A flash that fails the data-store checks (its header slot erased) still holds the user's records: it is kept
    // before the erase, and such backups never push out the device's newest whole one.
    void damagedFlashIsKeptBesideTheLastWholeOne()
    {
        const QByteArray whole = deviceFlash();
        m_bed.flash()->setExternalFlash(whole);
        {
            std::unique_ptr<Zelto30Under> client = makeClient();
            QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("177")}}));
            QVERIFY(client->runFinalize());
        }
        QByteArray damaged = whole;
        damaged.replace(0, 256, QByteArray(256, char(0xFF)));
        for (int round = 0; round < JXFlashBackup::KeptBackups + 1; ++round) {
            damaged[0x7100] = char(round);
            m_bed.flash()->setExternalFlash(damaged);
            std::unique_ptr<Zelto30Under> client = makeClient();
            QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QString::number(170 + round)}}));
            QVERIFY(client->runFinalize());
            QCOMPARE(fileBytes(client->flashBackups().last()), damaged);
        }
        const QStringList backups = makeClient()->flashBackups();
        QCOMPARE(backups.size(), JXFlashBackup::KeptBackups + 1);
        QCOMPARE(fileBytes(backups.first()), whole);
    }
};

QTEST_GUILESS_MAIN(TestJXZelto30Backups)
#include "tst_jxzelto30backups.moc"
