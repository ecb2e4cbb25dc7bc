// The first-generation flash client reading the device: the profile in each model's format and its pending
// changes, the data store and its integrity, the image file and the share-data list.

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

class TestJXZelto30Read : public JXZelto30Fixture
{
    Q_OBJECT

private slots:
    // A failed set-up in init skips the test function, so no test runs against a half-built
    // simulated flash.
    void init() { QVERIFY(m_bed.setUp(kFlashSize)); }

    void cleanup() { m_bed.reset(); }

    // Only a Zelto20 whose profile block starts with exactly 00 00 01 00 02 is read in the 1.0.0
    // layout. Changing byte 4 to 3 or byte 3 to 1 drops back to the other layout, and the other
    // models keep their own layout even with the 1.0.0 head.
    void profileFormatFollowsModelAndBlock_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("format100"); // the 1.0.0 layout, the only one with "User Lang"
        const QByteArray v100 = QByteArray::fromHex("0000010002");
        QTest::newRow("1.0.0 block") << "Zelto20" << v100 << true;
        QTest::newRow("byte 4 = 3") << "Zelto20" << QByteArray::fromHex("0000010003") << false;
        QTest::newRow("byte 3 set") << "Zelto20" << QByteArray::fromHex("0000010100") << false;
        QTest::newRow("Zelto35 keeps its own") << "Zelto35" << v100 << false;
        QTest::newRow("Zelto30 keeps its own") << "Zelto30" << v100 << false;
        QTest::newRow("Hemlar30 keeps its own") << "Hemlar30" << v100 << false;
    }

    void profileFormatFollowsModelAndBlock()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, head);
        QFETCH(bool, format100);
        QByteArray block(4096, '\0');
        // The head row overwrites only the first bytes, so every row shares the rest of the
        // 4096-byte block.
        block.replace(0, head.size(), head);
        block[0x3C7] = 1; // a set-up Zelto30
        // Byte 0x1EF holds 9, the value the 1.0.0 layout must report as "User Lang"; the other
        // layouts must not show that key at all.
        block[0x1EF] = 9;
        seedFlash(0xF8000, block);
        std::unique_ptr<Zelto30Under> client = makeClient(model);
        QVERIFY(client);

        const QString path = m_bed.folder()->filePath(QStringLiteral("profile.xml"));
        QVERIFY(client->prepareUploadProfile(path));
        // The first command must be a read of the profile block, and 248 × 4096 is 0xF8000, the
        // address the block was seeded at.
        QCOMPARE(commandBytes(m_bed.flash()->commands().value(0)), cdb(0x28, 248, 0x10, 8));
        // JXProfileData takes the name as local 8-bit bytes, so the non-ASCII paths of the next
        // test reach the file system unchanged.
        QByteArray name = path.toLocal8Bit();
        JXProfileData written(name, ProfileFormat::XML);
        QVERIFY(written.readAll());
        QVERIFY(written.getData().contains(QStringLiteral("User Sex")));
        QCOMPARE(written.getData().contains(QStringLiteral("User Lang")), format100);
        if (format100)
            QCOMPARE(written.value(QStringLiteral("User Lang")), QStringLiteral("9"));
    }

    // The profile goes to the file the path names, and the result is the save's.
    void uploadProfileWritesTheNamedFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Latin-1") << QStringLiteral("Jos\u00E9.xml") << true;
        QTest::newRow("Cyrillic") << QStringLiteral("\u041F\u0440\u043E\u0444\u0438\u043B\u044C.xml") << true;
        QTest::newRow("missing folder") << QStringLiteral("missing/profile.xml") << false;
    }

    void uploadProfileWritesTheNamedFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, saved);
        seedFlash(0xF8000, QByteArray(4096, '\0'));
        std::unique_ptr<Zelto30Under> client = makeClient();
        const QString path = m_bed.folder()->filePath(name);
        // The missing-folder row cannot be saved, so the result there is false and nothing is
        // created.
        QCOMPARE(client->prepareUploadProfile(path), saved);
        QCOMPARE(QFileInfo::exists(path), saved);
        // Exactly one file, the named one, is left in a successful save, so no temporary or
        // mis-encoded copy stays beside it; none is left in the failed one.
        QCOMPARE(QDir(m_bed.folder()->path()).entryList(QDir::Files).size(), saved ? 1 : 0);
    }

    // A profile change not yet written survives what reads the profile or the image again, and the write-back puts
    // it on the device.
    void pendingProfileChangeSurvivesRereads_data()
    {
        QTest::addColumn<QString>("reread");
        QTest::newRow("prepareUploadProfile") << QStringLiteral("prepareUploadProfile");
        QTest::newRow("read-data action") << QStringLiteral("readData");
    }

    void pendingProfileChangeSurvivesRereads()
    {
        QFETCH(QString, reread);
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        // The change is only held by the client until runFinalize; isDirtyProfile stays true
        // across the reread.
        QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("177")}}));
        if (reread == QLatin1String("readData")) {
            QVERIFY(client->runReadData());
        } else {
            const QString path = m_bed.folder()->filePath(QStringLiteral("profile.xml"));
            QVERIFY(client->prepareUploadProfile(path));
            QByteArray name = path.toLocal8Bit();
            JXProfileData file(name, ProfileFormat::XML);
            QVERIFY(file.readAll());
            QCOMPARE(file.value(QStringLiteral("User MHR")), QStringLiteral("177"));
        }
        QVERIFY(client->isDirtyProfile());
        QVERIFY(client->runFinalize());
        QVERIFY(!client->isDirtyProfile());

        // A second client reads straight from the simulated flash, so 177 here proves the write
        // reached the device and not only the first client's memory.
        std::unique_ptr<Zelto30Under> reader = makeClient();
        QVERIFY(reader->loadExtFlash());
        QCOMPARE(reader->profile()->getData().value(QStringLiteral("User MHR")), QStringLiteral("177"));
    }

    // A change to the data store not yet written survives the read-data action, and the write-back puts it on the
    // device.
    void pendingDataStoreChangeSurvivesTheReadDataAction()
    {
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        // The device image holds one point, index 0; deleting it and calling setDirty leaves a
        // store change that only runFinalize writes.
        QVERIFY(client->psf()->deletePOIs({0}));
        client->setDirty();
        QVERIFY(client->runReadData());
        // The reread must not replace the edited store with the device's copy, or the count would
        // be back at 1.
        QCOMPARE(client->psf()->getPOIFrame()->POICount(), 0);
        QVERIFY(client->runFinalize());
        // Counted from the flash bytes themselves, not from the client's store.
        QCOMPARE(poisReadBack(m_bed.flash()->externalFlash()), 0);
    }

    void unreadableProfileWritesNoFile()
    {
        std::unique_ptr<Zelto30Under> client = makeClient();
        // Set after makeClient, so creating the client is unaffected and only the profile read
        // fails.
        m_bed.flash()->setFailOnOpen(true);
        const QString path = m_bed.folder()->filePath(QStringLiteral("profile.xml"));
        QVERIFY(!client->prepareUploadProfile(path));
        QVERIFY(!QFile::exists(path));
        // The same failure makes loadProfile return false.
        QVERIFY(!client->loadProfile());
    }

    // The age counts whole years up to today. 1980/06/15 is 29 on 2010-06-14 and 30 on 2010-06-15.
    // A 29 February birthday counts as reached on 28 February of a common year, giving 30, and an
    // empty birthday gives age 0. Only the word "Male" sets sex 1 here, while "1" gives 0.
    void convertedProfile_data()
    {
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QString>("birthday");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("expectedSex");
        QTest::addColumn<int>("expectedAge");
        QTest::newRow("day before the birthday") << "Male"
                                                 << "1980/06/15" << QDate(2010, 6, 14) << 1 << 29;
        QTest::newRow("on the birthday") << "Male"
                                         << "1980/06/15" << QDate(2010, 6, 15) << 1 << 30;
        QTest::newRow("numeric sex is not male") << "1"
                                                 << "1980/06/15" << QDate(2010, 12, 31) << 0 << 30;
        QTest::newRow("female") << "Female"
                                << "1980/06/15" << QDate(2010, 1, 1) << 0 << 29;
        QTest::newRow("29 February, common year") << "Male"
                                                  << "1980/02/29" << QDate(2010, 2, 28) << 1 << 30;
        QTest::newRow("no birthday") << "Male"
                                     << "" << QDate(2010, 1, 1) << 1 << 0;
    }

    void convertedProfile()
    {
        QFETCH(QString, sex);
        QFETCH(QString, birthday);
        QFETCH(QDate, today);
        QFETCH(int, expectedSex);
        QFETCH(int, expectedAge);
        std::unique_ptr<Zelto30Under> client = makeClient();
        client->setToday(today);
        QMap<QString, QString> profile;
        profile.insert(QStringLiteral("User Sex"), sex);
        profile.insert(QStringLiteral("User Birthday"), birthday);
        // Height values parse as floats, both metric and imperial.
        profile.insert(QStringLiteral("User Height.Metric"), QStringLiteral("180.5"));
        profile.insert(QStringLiteral("User Height.Imperial"), QStringLiteral("71"));
        // An unparseable weight gives 0.
        profile.insert(QStringLiteral("User Weight.Metric"), QStringLiteral("seventy"));
        HRUPPreData record;
        // Preset to 99, it must come back 0, so convertProfile writes the fields the profile lacks
        // rather than keeping what the record held.
        record.weightImperial = 99.0f;
        client->convertProfile(profile, record);
        QCOMPARE(int(record.sex), expectedSex);
        QCOMPARE(int(record.age), expectedAge);
        QCOMPARE(record.heightMetric, 180.5f);
        QCOMPARE(record.heightImperial, 71.0f);
        QCOMPARE(record.weightMetric, 0.0f);
        QCOMPARE(record.weightImperial, 0.0f);
    }


    // A page counts as first-use when the byte at 0xF84AA is 0, and only some model and total
    // pairs check it. Zelto20 "A8" and Hemlar35 "B3" refuse to parse there, while "A7", "B2" and
    // Zelto35 ignore the byte. The first word at offset 0 also decides the parse: a different
    // word, or an all-ones word over a blank header area, is refused.
    void readPSFFirstUseAndIntegrity_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("total");
        QTest::addColumn<int>("firstUseByte"); // at flash address 0xF84AA
        QTest::addColumn<quint32>("firstWord");
        QTest::addColumn<bool>("parsed");
        const quint32 written = 0xFFFFAA55;
        QTest::newRow("Zelto20 8 on its first-use page") << "Zelto20" << "A8" << 0 << written << false;
        QTest::newRow("Zelto20 8 set up") << "Zelto20" << "A8" << 1 << written << true;
        QTest::newRow("Zelto20 7 has no first-use page") << "Zelto20" << "A7" << 0 << written << true;
        QTest::newRow("Hemlar35 3 on its first-use page") << "Hemlar35" << "B3" << 0 << written << false;
        QTest::newRow("Hemlar35 2 has no first-use page") << "Hemlar35" << "B2" << 0 << written << true;
        QTest::newRow("Zelto35 has no first-use page") << "Zelto35" << "A99" << 0 << written << true;
        QTest::newRow("untrusted image") << "Zelto35" << "A1" << 1 << 0x77A0B2C3u << false;
        QTest::newRow("blank header area") << "Zelto35" << "A1" << 1 << 0xFFFFFFFFu << false;
    }

    void readPSFFirstUseAndIntegrity()
    {
        QFETCH(QString, model);
        QFETCH(QString, total);
        QFETCH(int, firstUseByte);
        QFETCH(quint32, firstWord);
        QFETCH(bool, parsed);
        QByteArray flash = deviceFlash();
        flash[0xF84AA] = char(firstUseByte);
        putU32(flash, 0, firstWord);
        // With the word all ones, the whole header area is blanked as well, so the row tests an
        // erased header and not only a changed word.
        if (firstWord == 0xFFFFFFFF)
            flash.replace(0, kHeaderAreaSize, QByteArray(kHeaderAreaSize, char(0xFF)));
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient(model, total);
        QVERIFY(client);

        QCOMPARE(client->runReadData(), parsed);
        QCOMPARE(client->psf() != nullptr, parsed);
        // The image is kept whole whether or not the parse succeeds.
        QCOMPARE(client->image(), flash);
        if (parsed)
            QCOMPARE(client->psf()->getPOIFrame()->POICount(), 1);
        // The UUID, whole flash, header area, profile block.
        QCOMPARE(m_bed.flash()->commands().size(), 1 + 256 + 6 + 1);
        // Each open of the device is matched by a close, on both paths.
        QCOMPARE(m_bed.flash()->openCount(), m_bed.flash()->closeCount());
    }

    void readPSFCopiesTheUserFields_data()
    {
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("expectedSex");
        QTest::addColumn<int>("expectedAge");
        // Unlike convertProfile, readPSF takes "1" as male, while "2" or other text gives 0. The
        // age follows the same birthday rule as above.
        QTest::newRow("day before the birthday, numeric male") << "1" << QDate(2010, 6, 14) << 1 << 29;
        QTest::newRow("on the birthday, female") << "Female" << QDate(2010, 6, 15) << 0 << 30;
        QTest::newRow("male") << "Male" << QDate(2010, 6, 16) << 1 << 30;
        QTest::newRow("other text") << "2" << QDate(2010, 1, 1) << 0 << 29;
    }

    void readPSFCopiesTheUserFields()
    {
        QFETCH(QString, sex);
        QFETCH(QDate, today);
        QFETCH(int, expectedSex);
        QFETCH(int, expectedAge);
        QMap<QString, QString> user;
        user.insert(QStringLiteral("User Sex"), sex);
        user.insert(QStringLiteral("User Birthday"), QStringLiteral("1980/06/15"));
        user.insert(QStringLiteral("User Height.Metric"), QStringLiteral("181.5"));
        user.insert(QStringLiteral("User Weight.Metric"), QStringLiteral("72.25"));
        user.insert(QStringLiteral("User MHR"), QStringLiteral("188"));
        user.insert(QStringLiteral("User MLSS"), QStringLiteral("161"));
        QByteArray path = m_bed.folder()->filePath(QStringLiteral("user.xml")).toLocal8Bit();
        JXProfileReaderXML writer(nullptr);
        QVERIFY(writer.save(path, &user));
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        // readPSF takes the user fields from the file xmlProfile names, so pointing it at the
        // saved XML decides what is copied.
        client->xmlProfile = QString::fromLocal8Bit(path);
        client->setToday(today);

        client->readPSF();
        QVERIFY(client->psf());
        QCOMPARE(client->psf()->m_userSex, expectedSex);
        QCOMPARE(client->psf()->m_userAge, expectedAge);
        QCOMPARE(client->psf()->m_userHeight, 181.5f);
        QCOMPARE(client->psf()->m_userWeight, 72.25f);
        QCOMPARE(client->psf()->m_userMHR, 188);
        QCOMPARE(client->psf()->m_userMLSS, 161);
    }

    void failedReadKeepsTheRootAndEmptiesTheImage()
    {
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        client->readPSF();
        JXPSF* root = client->psf();
        QVERIFY(root);

        // The 100th command fails partway through the second read. The earlier root stays in
        // place, but the image is emptied so it never holds half a read.
        m_bed.flash()->setFailAtCommand(100);
        client->readPSF();
        QCOMPARE(client->psf(), root);
        QVERIFY(client->image().isEmpty());
        // A later failure of the read leaves no root.
        QByteArray flash = deviceFlash();
        // A read that completes but is refused by the first-word check does drop the root.
        putU32(flash, 0, 0x77A0B2C3);
        m_bed.flash()->setExternalFlash(flash);
        client->readPSF();
        QVERIFY(!client->psf());
    }

    // The 64k tmpfs is far smaller than the flash, so flash.tmp cannot hold the whole image. The
    // image still equals the flash, which shows it is built from the bytes read and not from the
    // file.
    void imageComesFromTheBytesReadOnAFullDisk()
    {
        if (!JXRealMount::isPossible())
            QSKIP("needs root to mount a tmpfs");
        const QString tmp = JXEnv::getInstance()->getTmpFolder();
        JXRealMount mount;
        QVERIFY(mount.mountTmpfs(tmp, QStringLiteral("64k")));
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        client->readPSF();
        QVERIFY(client->psf());
        QCOMPARE(client->image(), flash);
        QVERIFY(QFileInfo(tmp + QLatin1String("/flash.tmp")).size() < kFlashSize);
    }

    void loadExtFlashReadsOnlyWithoutARoot()
    {
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QVERIFY(client->psf());
        QVERIFY(QFile::exists(JXEnv::getInstance()->getTmpFolder() + QLatin1String("/flash.tmp")));

        m_bed.flash()->clearCommands();
        // A root already exists, so the call sends no command and returns false. Afterwards
        // getError reports no error and code 0.
        client->setErrorFlag();
        QVERIFY(!client->loadExtFlash());
        QVERIFY(m_bed.flash()->commands().isEmpty());
        int code = -1;
        QVERIFY(!client->getError(&code));
        QCOMPARE(code, 0);
        // The image read before is still held at full size, and asking for it reads nothing again.
        QCOMPARE(client->getExtFlash()->size(), kFlashSize);
        QVERIFY(m_bed.flash()->commands().isEmpty());

        // An error pending before the read makes it false even though the root was made.
        client->deletePSF();
        client->setErrorFlag();
        QVERIFY(!client->loadExtFlash());
        QVERIFY(client->psf());
    }

    void flashImageFileAndShareDataList()
    {
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        // The value goes from 3 before the image is saved to a file to 1 after.
        QCOMPARE(client->SimualteFinalize(), 3);
        const QString path = m_bed.folder()->filePath(QStringLiteral("flash.bin"));
        client->saveExtFlashToFile(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), flash);
        QCOMPARE(client->SimualteFinalize(), 1);

        // Runs on this thread: the signal has been emitted when the call returns.
        QSignalSpy done(client.get(), &JXClient::getShareDataListDone);
        const QString listPath = m_bed.folder()->filePath(QStringLiteral("list.xml"));
        QVERIFY(client->getShareDataList({listPath, QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(done.size(), 1);
        // param2 carries the third list argument, "b".
        QCOMPARE(done.at(0).at(0).value<JXClientShareDataList>().param2, QStringLiteral("b"));
        QVERIFY(!client->isRunning());
        QVERIFY(!client->getError(nullptr));
        QVERIFY(QFile::exists(listPath));

        // Nothing to write from an unreadable device: no file is left.
        std::unique_ptr<Zelto30Under> unreadable = makeClient();
        // Set after makeClient, so only the device opens for the save and the list fail.
        m_bed.flash()->setFailOnOpen(true);
        const QString missing = m_bed.folder()->filePath(QStringLiteral("none.bin"));
        unreadable->saveExtFlashToFile(missing);
        QVERIFY(!QFile::exists(missing));
        // Nor a share-data list: an empty one would say the device holds nothing, and the earlier one is not its.
        QVERIFY(QFile::exists(listPath));
        QVERIFY(!unreadable->getShareDataList({listPath, QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(unreadable->getError(nullptr));
        // The failing call also removes the list left by the earlier client, and sets the error
        // flag.
        QVERIFY(!QFile::exists(listPath));
    }
};

QTEST_GUILESS_MAIN(TestJXZelto30Read)
#include "tst_jxzelto30read.moc"
