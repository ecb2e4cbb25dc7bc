/*
 * Checks how JXGalDevice builds the image binary and the language area from package files, reads
 * the device language from the volume's profile, and writes the image and its fonts onto a volume.
 * Each test writes package files with put() under the folder packageFolder() returns, writes
 * device files straight under m_volume, then asks a fresh device from makeDevice() for the result.
 * init() gives every test a new temporary folder, package and volume, so no test sees another's
 * files. Each expected critical message is declared with QTest::ignoreMessage before the call that
 * logs it, and a declared message that never comes fails the test.
 */
#include <QtEndian>
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "device/gal/jxgaldevice.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxenv.h"
#include "jxrealmount.h"
#include "jxtestfiles.h"
#include "jxvirtualclock.h"
#include "system/jxmacscsiservice.h"

namespace {

// An image file whose bytes tell their offset apart, so that a misplaced copy shows.
QByteArray imageBytes(int size)
{
    // Values run 1 to 251 and are never 0, so zero padding cannot pass for image bytes; byte 250
    // holds 251 and byte 251 holds 1 again.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251 + 1);
    return bytes;
}

// A bit-font language file: its stamp in bytes 0-3, its code in bytes 4-6, then filler.
QByteArray bitFont(int size, const QByteArray& stamp, const QByteArray& code)
{
    QByteArray bytes(size, 'f');
    // Sizes under 4 keep only that many stamp bytes; size 5 with SHRT keeps all four and one
    // filler byte, and the code goes in only when bytes 4-6 exist.
    bytes.replace(0, qMin(4, size), stamp.left(qMin(4, size)));
    if (size >= 7)
        bytes.replace(4, 3, code);
    return bytes;
}

quint32 u32(const QByteArray& bytes, int offset)
{
    // Reads four bytes at offset as a little-endian value; callers keep offset + 4 within bytes.
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

} // namespace

// The closed-library client's image binary, language area, device language and the files it writes onto the volume.
class TestJXGalDeviceBinaries : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<JXVirtualClock> m_clock;
    QString m_volume;
    QString m_package;

    // Each call makes a new device over m_volume under the same code and model name, so state one
    // device keeps, such as the language list read before IAP mode, does not reach the next.
    std::unique_ptr<JXGalDevice> makeDevice()
    {
        stRegDevInfo row;
        row.code = QStringLiteral("AB12");
        row.modelName = QStringLiteral("Zelto20");
        std::unique_ptr<JXGalDevice> device(new JXGalDevice);
        device->setDeviceService(JXFSDeviceService::found(m_volume, &row, QString()));
        return device;
    }

    // Writes into the package folder, where the device looks for image, header, profile and
    // language files.
    void put(const QString& name, const QByteArray& bytes) { JXTestFiles::writeFile(m_package + '/' + name, bytes); }

    // Only the name and the total size are set; the name picks the package files (Dolvrane.bin,
    // Dolvrane_eng_.lng) and the size is the exact length the built binary must have.
    static JXClient::ImageMetaInfo meta(int size, const QString& name = QStringLiteral("Dolvrane"))
    {
        JXClient::ImageMetaInfo info;
        info.name = name;
        info.size = size;
        return info;
    }

private slots:
    void init()
    {
        m_folder.reset(new QTemporaryDir);
        QVERIFY(m_folder->isValid());
        // The user data folder is set before packageFolder() is read, and the package must then be
        // the tmp folder's langpack.
        JXEnv::getInstance()->setUserDataBaseFolder(m_folder->filePath("user"));
        m_package = JXGalDevice::packageFolder();
        QCOMPARE(m_package, JXEnv::getInstance()->getTmpFolder() + "/langpack");
        QVERIFY(QDir().mkpath(m_package));
        m_volume = m_folder->filePath("volume");
        // The volume starts with a Lang folder, where setDefLanguage puts the fonts.
        QVERIFY(QDir().mkpath(m_volume + "/Lang"));
        // A new virtual clock per test lets imageOntoTheVolume check that no sleep was asked for.
        m_clock.reset(new JXVirtualClock);
    }

    void cleanup()
    {
        m_clock.reset();
        m_folder.reset();
    }

    void imageBinaryLayout_data()
    {
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<int>("headerOffset");
        // A 4096-byte image ends on a 2048-byte block edge, so the header follows at once.
        QTest::newRow("whole blocks") << 4096 << 4096;
        // 4097 bytes spill into a third 2048-byte block, so the header starts at 3 × 2048 = 6144
        // and bytes 4097-6143 are zeros.
        QTest::newRow("one byte more") << 4097 << 6144;
    }

    void imageBinaryLayout()
    {
        QFETCH(int, imageSize);
        QFETCH(int, headerOffset);
        const QByteArray image = imageBytes(imageSize);
        const QByteArray header(100, 'H');
        const QByteArray language(50, 'L');
        put("Dolvrane.bin", image);
        put("header.bin", header);
        put("Dolvrane_eng_.lng", language);
        put("Profile.bin", "profile");
        JXClient::ImageMetaInfo info = meta(16384);

        // prepareImageBinary appends: the four bytes already in out stay in front.
        QByteArray out("kept");
        QVERIFY(makeDevice()->prepareImageBinary(nullptr, out, &info));
        QVERIFY(out.startsWith("kept"));
        out.remove(0, 4);
        // No profile went in: its update result is not 2.
        QCOMPARE(out.size(), 16384);
        QCOMPARE(out.left(imageSize), image);
        QCOMPARE(out.mid(imageSize, headerOffset - imageSize), QByteArray(headerOffset - imageSize, '\0'));
        QCOMPARE(out.mid(headerOffset, 100), header);
        QCOMPARE(out.mid(headerOffset + 100, 50), language);
        // The last four bytes repeat image bytes 148-151, the version stamp; image bytes are never
        // zero, so padding could not match them.
        QCOMPARE(out.right(4), image.mid(148, 4));
    }

    void imageBinaryLanguage_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("withEnglish");
        QTest::addColumn<QByteArray>("embedded");
        // With no list English is taken; with a list its first code picks the file, English is the
        // fallback when that code has no file, and the build fails when English is missing too.
        QTest::newRow("no list: English") << QStringList() << true << QByteArray("english");
        QTest::newRow("first code") << QStringList{"ger", "eng"} << true << QByteArray("german");
        QTest::newRow("no file for the code: English") << QStringList{"fra"} << true << QByteArray("english");
        QTest::newRow("neither") << QStringList{"fra"} << false << QByteArray();
    }

    void imageBinaryLanguage()
    {
        QFETCH(QStringList, languages);
        QFETCH(bool, withEnglish);
        QFETCH(QByteArray, embedded);
        put("Dolvrane.bin", imageBytes(2048));
        put("header.bin", "H");
        put("Dolvrane_ger_.lng", "german");
        if (withEnglish)
            put("Dolvrane_eng_.lng", "english");
        JXClient::ImageMetaInfo info = meta(4096);
        QByteArray out;
        if (embedded.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("_fra_ does NOT exist"));
        QCOMPARE(makeDevice()->prepareImageBinary(&languages, out, &info), !embedded.isEmpty());
        if (!embedded.isEmpty())
            QCOMPARE(out.mid(2049, embedded.size()), embedded);
    }

    // The image must hold its files and the version stamp; anything else is refused before a byte is built.
    void imageBinaryRefusals_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // Image padded to 2048, header 100, language 50.
        QTest::newRow("exact fit") << 2198 << "Dolvrane" << QString();
        // At 2197 the files need one byte more than the size allows.
        QTest::newRow("one byte over") << 2197 << "Dolvrane"
                                       << " img_temp size > 2197";
        // 151 bytes cannot reach image bytes 148-151, where the stamp is taken from.
        QTest::newRow("no room for the stamp") << 151 << "Dolvrane"
                                               << "cannot hold the version stamp";
        QTest::newRow("empty name matches every file") << 4096 << ""
                                                       << "no image name";
        // A name that climbs out of the package folder is refused.
        QTest::newRow("name outside the package") << 4096 << "../Dolvrane"
                                                  << "leaves the package";
        QTest::newRow("no image file") << 4096 << "Other"
                                       << "Other does NOT exist";
    }

    void imageBinaryRefusals()
    {
        QFETCH(int, size);
        QFETCH(QString, name);
        QFETCH(QString, message);
        put("Dolvrane.bin", imageBytes(2000));
        put("header.bin", QByteArray(100, 'H'));
        put("Dolvrane_eng_.lng", QByteArray(50, 'L'));
        JXClient::ImageMetaInfo info = meta(size, name);
        if (!message.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(message)));
        QByteArray out;
        QCOMPARE(makeDevice()->prepareImageBinary(nullptr, out, &info), message.isEmpty());
        // On refusal out stays empty; on success it has exactly the meta size.
        QCOMPARE(out.size(), message.isEmpty() ? size : 0);
    }

    void languageArea()
    {
        // Sorted by name: the 10-byte file (stamp zero), the 5-byte one (too short), the 20-byte one.
        put("a.bft", bitFont(10, QByteArray(4, '\0'), "eng"));
        // Five bytes hold a stamp but no code, so this file is left out of the area.
        put("b.bft", bitFont(5, "SHRT", ""));
        put("c.bft", bitFont(20, "STMP", "ger"));
        // Only .bft files count: d.txt is never read.
        put("d.txt", bitFont(20, "NOPE", "fra"));
        // prepareLangBinary replaces out rather than appending: the size checked below leaves no
        // room for the old eight bytes.
        QByteArray out("replaced");
        QVERIFY(makeDevice()->prepareLangBinary(out));
        // The numbers fit a 229-byte header: twenty 3-byte codes from byte 9 end at 69, twenty
        // 4-byte offsets run 69-149 and twenty 4-byte sizes 149-229; the files follow in name
        // order.
        QCOMPARE(out.size(), 229 + 10 + 20);
        // A fixed 32-bit value opens the area.
        QCOMPARE(u32(out, 0), 0x77A0B2C3u);
        // The area's stamp comes from c.bft, since a.bft's stamp is zero.
        QCOMPARE(out.mid(4, 4), QByteArray("STMP"));
        QCOMPARE(int(quint8(out[8])), 2);
        QCOMPARE(out.mid(9, 6), QByteArray("engger"));
        // The first file starts right after the header at 229, the second at 229 + 10 = 239.
        QCOMPARE(u32(out, 69), 229u);
        QCOMPARE(u32(out, 73), 239u);
        // Each kept file's size sits in the size table in the same order as its offset.
        QCOMPARE(u32(out, 149), 10u);
        QCOMPARE(u32(out, 153), 20u);
        QCOMPARE(out.mid(229, 10), bitFont(10, QByteArray(4, '\0'), "eng"));
        QCOMPARE(out.mid(239), bitFont(20, "STMP", "ger"));
    }

    void languageAreaHoldsTwentyFiles()
    {
        // Twenty files fill every slot of the header's tables.
        for (int i = 0; i < 20; ++i)
            put(QStringLiteral("f%1.bft").arg(i, 2, 10, QChar('0')), bitFont(8, "STMP", "eng"));
        QByteArray out;
        QVERIFY(makeDevice()->prepareLangBinary(out));
        // Byte 8 counts the files: all twenty went in.
        QCOMPARE(int(quint8(out[8])), 20);

        // A 21st language would be left off the device unseen.
        put("f20.bft", bitFont(8, "STMP", "ita"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("more than 20 language files"));
        // A twenty-first file fails the build outright rather than being dropped.
        QVERIFY(!makeDevice()->prepareLangBinary(out));

        QVERIFY(QDir(m_package).removeRecursively());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("do not exist langpack folder"));
        // Without the package folder there is nothing to build.
        QVERIFY(!makeDevice()->prepareLangBinary(out));
    }

    void languageOnDevice()
    {
        JXTestFiles::writeFile(m_volume + "/Profile/profile.ini", "Sys-langCode=ger\n");
        auto device = makeDevice();
        QStringList codes{"kept"};
        // The code read from profile.ini is appended after what the list already held.
        QVERIFY(device->getLanguageOnDevice(codes));
        QCOMPARE(codes, QStringList({"kept", "ger"}));

        // In IAP mode the volume is gone: the list read on it answers.
        JXScsiDevice raw;
        raw.genericName = QStringLiteral("sg1");
        // With the SCSI service the volume is gone; the same device answers from the list it read
        // earlier.
        device->setDeviceService(new JXMacSCSIService(raw));
        codes.clear();
        QVERIFY(device->getLanguageOnDevice(codes));
        QCOMPARE(codes, QStringList({"ger"}));
        // A device that never read the volume has no list, yet reports success with no codes.
        auto fresh = makeDevice();
        fresh->setDeviceService(new JXMacSCSIService(raw));
        codes.clear();
        QVERIFY(fresh->getLanguageOnDevice(codes));
        QVERIFY(codes.isEmpty());

        // A profile without Sys-langCode gives English.
        JXTestFiles::writeFile(m_volume + "/Profile/profile.ini", "Other=1\n");
        codes.clear();
        QVERIFY(makeDevice()->getLanguageOnDevice(codes));
        QCOMPARE(codes, QStringList({"eng"}));

        // No profile on the volume.
        QVERIFY(QFile::remove(m_volume + "/Profile/profile.ini"));
        // A missing profile is a failure.
        QVERIFY(!makeDevice()->getLanguageOnDevice(codes));
    }

    void imageOntoTheVolume_data()
    {
        QTest::addColumn<bool>("fat");
        QTest::newRow("folder") << false;
        QTest::newRow("FAT volume") << true;
    }

    void imageOntoTheVolume()
    {
        QFETCH(bool, fat);
        JXRealMount mount;
        if (fat) {
            if (!JXRealMount::isFatPossible())
                QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
            m_volume = m_folder->filePath("fat");
            QVERIFY(QDir().mkpath(m_volume));
            // A real FAT file system, where names match regardless of case, backs this row.
            QVERIFY(mount.mountFatImage(m_folder->filePath("fat.img"), 9 * 1024 * 1024, 16, 2048, m_volume));
            // The device's own spelling of its folder.
            QVERIFY(QDir().mkpath(m_volume + "/LANG"));
        }
        // In the package: German, which the device lacks, and English and Italian, which it holds
        // with older stamps.
        put("Dolvrane.bin", imageBytes(3000));
        put("header.bin", "H");
        put("Dolvrane_ger_.bft", bitFont(9, "NEW1", "ger"));
        put("Dolvrane_eng_.bft", bitFont(9, "NEW2", "eng"));
        put("Dolvrane_ita_.bft", bitFont(9, "NEW3", "ita"));
        // On the device: the English font of an older stamp, the Italian one under its name in another case (FAT
        // takes it for the package's), and a file the package does not carry.
        JXTestFiles::writeFile(m_volume + "/Lang/Dolvrane_eng_.bft", bitFont(9, "OLD2", "eng"));
        JXTestFiles::writeFile(m_volume + "/Lang/DOLVRANE_ITA_.BFT", bitFont(9, "OLD3", "ita"));
        JXTestFiles::writeFile(m_volume + "/Lang/Other.bft", "other");
        QStringList languages{"ger"};
        JXClient::ImageMetaInfo info = meta(8192);
        auto device = makeDevice();
        // setDefLanguage writes IMG.bin and update.ini onto the volume and brings the device's
        // fonts in step with the package.
        QVERIFY(device->setDefLanguage(&languages, 0, &info));

        QByteArray expected;
        // Building again from the same inputs gives the bytes IMG.bin must hold.
        QVERIFY(device->prepareImageBinary(&languages, expected, &info));
        QCOMPARE(JXTestFiles::readAll(m_volume + "/IMG.bin"), expected);
        QVERIFY(QFile::exists(m_volume + "/update.ini"));
        // The German font was missing: copied, and the device's fonts the package carries are refreshed.
        QCOMPARE(JXTestFiles::readAll(m_volume + "/Lang/Dolvrane_ger_.bft"), bitFont(9, "NEW1", "ger"));
        QCOMPARE(JXTestFiles::readAll(m_volume + "/Lang/Dolvrane_eng_.bft"), bitFont(9, "NEW2", "eng"));
        // Even on the plain folder the match ignores case: the Italian font is rewritten under the
        // device's spelling and no second copy appears.
        QCOMPARE(JXTestFiles::readAll(m_volume + "/Lang/DOLVRANE_ITA_.BFT"), bitFont(9, "NEW3", "ita"));
        QCOMPARE(JXTestFiles::readAll(m_volume + "/Lang/Other.bft"), QByteArray("other"));
        // The listing, hidden files included, shows no .part copy left behind.
        QCOMPARE(QDir(m_volume + "/Lang").entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({"DOLVRANE_ITA_.BFT", "Dolvrane_eng_.bft", "Dolvrane_ger_.bft", "Other.bft"}));
        // The write path asked the clock for no waiting.
        QVERIFY(m_clock->sleeps().isEmpty());
    }

    // An update whose fonts did not all arrive is reported, and its image is never announced: the device would
    // install it beside the old fonts.
    void languageFilesThatDoNotArriveFailTheUpdate_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("message");
        // A folder holding a file where the temporary .part copy would go keeps that copy from
        // being made.
        QTest::newRow("the missing font") << "Lang/.Dolvrane_ger_.bft.part/blocker" << "cannot create";
        QTest::newRow("a refreshed font") << "Lang/.Dolvrane_eng_.bft.part/blocker" << "cannot create";
        // A folder at the font's own name cannot be replaced by a file.
        QTest::newRow("a folder at the font's name") << "Lang/Dolvrane_ger_.bft/inside" << "is no file";
    }

    void languageFilesThatDoNotArriveFailTheUpdate()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, message);
        put("Dolvrane.bin", imageBytes(3000));
        put("header.bin", "H");
        put("Dolvrane_ger_.bft", bitFont(9, "NEW1", "ger"));
        put("Dolvrane_eng_.bft", bitFont(9, "NEW2", "eng"));
        JXTestFiles::writeFile(m_volume + "/Lang/Dolvrane_eng_.bft", bitFont(9, "OLD2", "eng"));
        QVERIFY(QDir().mkpath(m_volume + "/" + blocked));
        QStringList languages{"ger"};
        JXClient::ImageMetaInfo info = meta(8192);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(message));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("language files are not all on the device"));
        // setDefLanguage fails, logging the copy error and that the fonts are incomplete.
        QVERIFY(!makeDevice()->setDefLanguage(&languages, 0, &info));
        // update.ini is not written, so the device is never told of the image.
        QVERIFY(!QFile::exists(m_volume + "/update.ini"));
    }

    void languageFilesInStep()
    {
        put("Dolvrane_eng_.bft", bitFont(9, "SAME", "eng"));
        put("Dolvrane_ger_.bft", bitFont(9, "NEW1", "ger"));
        // The device's English font is larger but carries the same stamp, SAME.
        JXTestFiles::writeFile(m_volume + "/Lang/Dolvrane_eng_.bft", bitFont(12, "SAME", "eng"));
        JXTestFiles::writeFile(m_volume + "/Lang/Dolvrane_ger_.bft", bitFont(9, "OLD1", "ger"));
        // The device's English font has the package's stamp: nothing is refreshed.
        static_cast<void>(makeDevice()->copyLangFiles(m_package, nullptr)); // the files below show what was refreshed
        // Even the German font, whose stamp differs, stays old: the matching English stamp leaves
        // the fonts as they are.
        QCOMPARE(JXTestFiles::readAll(m_volume + "/Lang/Dolvrane_ger_.bft"), bitFont(9, "OLD1", "ger"));
        QCOMPARE(JXTestFiles::readAll(m_volume + "/Lang/Dolvrane_eng_.bft"), bitFont(12, "SAME", "eng"));
    }

    void copyKeepsTheTargetUntilTheCopyIsWhole()
    {
        auto device = makeDevice();
        const QString target = m_volume + "/Lang/font.bft";
        JXTestFiles::writeFile(target, "old");
        put("font.bft", "new font");
        // A whole copy replaces the target's old content.
        QVERIFY(device->copyFile(m_package + "/font.bft", target));
        QCOMPARE(JXTestFiles::readAll(target), QByteArray("new font"));

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("can not open file .*missing.bft"));
        // A missing source fails before the target is touched.
        QVERIFY(!device->copyFile(m_package + "/missing.bft", target));
        // The temporary copy cannot be made: the device's file stays as it was.
        JXTestFiles::writeFile(target, "old");
        // The copy is first written beside the target as .font.bft.part; a folder holding a file
        // at that name blocks it.
        QVERIFY(QDir().mkpath(m_volume + "/Lang/.font.bft.part/blocker"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("cannot create"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("failed to copy"));
        QVERIFY(!device->copyFile(m_package + "/font.bft", target));
        // The target keeps its old bytes, as the copy never reached it.
        QCOMPARE(JXTestFiles::readAll(target), QByteArray("old"));
    }

    // The copy reads back whole but cannot take the target's name: what the device had stays, and the copy goes.
    void renameFailureKeepsTheTarget()
    {
        auto device = makeDevice();
        const QString target = m_volume + "/Lang/font.bft";
        // The target is a folder holding a file, so the finished copy cannot be renamed over it.
        JXTestFiles::writeFile(target + "/kept.bin", "device data");
        put("font.bft", "new font");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("cannot move it into place"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("failed to copy"));
        QVERIFY(!device->copyFile(m_package + "/font.bft", target));
        QCOMPARE(JXTestFiles::readAll(target + "/kept.bin"), QByteArray("device data"));
        // Only the target folder remains in Lang: the .part copy was removed after the rename
        // failed.
        QCOMPARE(QDir(m_volume + "/Lang").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"font.bft"});
    }
};

// QTEST_GUILESS_MAIN runs each private slot with init before and cleanup after it, without a GUI
// application.
QTEST_GUILESS_MAIN(TestJXGalDeviceBinaries)
#include "tst_jxgaldevicebinaries.moc"
