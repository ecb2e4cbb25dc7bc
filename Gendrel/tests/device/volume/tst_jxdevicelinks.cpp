// Every driver operation that writes, removes, copies or changes permissions on a device volume, run with a link on
// the volume at the name it touches, pointing to a file or folder outside the volume. Nothing outside may change
// (contents, mode, existence); the operation either works on the volume alone or fails with a logged reason.

#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "device/fitdevice/jxfitdevice.h"
#include "device/gal/jxgaldevice.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "jxenv.h"
#include "jxtestfiles.h"
#include "jxwarningcount.h"
#include "jxtestpackage.h"
#include "jxvolumetestbase.h"

using JXTestFiles::readAll;
using JXTestFiles::stateOf;
using JXTestFiles::writeFile;

namespace {

// Declared inside the anonymous namespace, so this program's model name stays local to this file;
// init removes the settings group under this name before each row.
const QString kModel = QStringLiteral("Zelto50CR");

// The map device with the steps a test runs directly.
class OpenZelto50 : public JXZelto50CR
{
public:
    using JXZelto50CR::_restoreFactory;
    using JXZelto50CR::_updateTotal;
    // m_continueFactoryRestore is a static of the device class, so it is shared by every device
    // object a row makes; init and cleanup clear it so that a restore left pending by one row
    // cannot change the path of the next.
    static void setRestorePending(bool pending) { m_continueFactoryRestore = pending; }
};

} // namespace

// Each row puts a link at the name one driver operation touches, pointing at a file or folder
// under m_outside, then compares a snapshot of m_outside taken before and after the operation.
class TestJXDeviceLinks : public JXVolumeTestBase
{
    Q_OBJECT

    std::unique_ptr<OpenZelto50> mapDevice() { return deviceOnVolume<OpenZelto50>(kModel, QStringLiteral("1104")); }

    // Each call makes a new device object on the scratch volume, so no state of one operation's
    // device carries into the next call; the closed-library and file-update devices share one
    // identifier here.
    template <class Device>
    std::unique_ptr<Device> fileDevice(const QString& model)
    {
        return deviceOnVolume<Device>(model, QStringLiteral("AB12"));
    }

    // A folder of the computer holding files to copy; name is the one file at its root.
    QString sourceTree(const QString& name)
    {
        // The root file holds "new" and a nested applications/app.bin is added, so folder copies
        // also have to descend into a subfolder; a second call writes the same files again.
        const QString folder = path(QStringLiteral("source"));
        writeFile(folder + QLatin1Char('/') + name, "new");
        writeFile(folder + QLatin1String("/applications/app.bin"), "application");
        return folder;
    }

    // The closed-library package: an image, its header and an English font.
    void galPackage()
    {
        // The image, header and font go where the device looks for its package; the boot loader
        // goes under the scratch iap folder that the "gal boot loader" row passes to copyIAPBin.
        const QString folder = JXGalDevice::packageFolder();
        writeFile(folder + QLatin1String("/Dolvrane.bin"), QByteArray(2048, 'I'));
        writeFile(folder + QLatin1String("/header.bin"), QByteArray(100, 'H'));
        writeFile(folder + QLatin1String("/Dolvrane_eng_.bft"), "STMPengfont");
        writeFile(path(QStringLiteral("iap/iap.bin")), "boot loader");
    }

    // Maps a row's operation name to one driver call on a freshly made device and returns that
    // call's result; exportLog and removeReadOnlyAttribute report nothing, so they return true and
    // their rows can only fail on the outside snapshot.
    bool run(const QString& operation)
    {
        if (operation == QLatin1String("setUpdatingFlag on"))
            return mapDevice()->setUpdatingFlag(true);
        if (operation == QLatin1String("setUpdatingFlag off"))
            return mapDevice()->setUpdatingFlag(false);
        if (operation == QLatin1String("format request"))
            return mapDevice()->_restoreFactory(path(QStringLiteral("restore")));
        if (operation == QLatin1String("firmware update")) {
            // The package is written on the computer's side, never on the volume: an [OS] section
            // and one image of 5000 seeded bytes, enough for the update to copy real data.
            const QString package = path(QStringLiteral("Total.zip"));
            writeFile(package, JXTestPackage::packageBytes("[OS]\nVersion=2.0\n",
                                                           {{"Tirna.bin", JXTestPackage::seededBytes(5000, 1)}}));
            return mapDevice()->_updateTotal(package, QString());
        }
        if (operation == QLatin1String("exportLog")) {
            mapDevice()->exportLog(path(QStringLiteral("logs.zip")));
            return true;
        }
        if (operation == QLatin1String("removeReadOnlyAttribute")) {
            mapDevice()->removeReadOnlyAttribute(onVolume(QStringLiteral("map.bin")));
            return true;
        }
        if (operation == QLatin1String("copyFile"))
            return mapDevice()->copyFile(sourceTree(QStringLiteral("map.bin")) + QLatin1String("/map.bin"),
                                         onVolume(QStringLiteral("map.bin")), true);
        if (operation == QLatin1String("copyFiles"))
            return mapDevice()->copyFiles(sourceTree(QStringLiteral("one.txt")), onVolume(QStringLiteral("oriska")),
                                          true, nullptr);
        if (operation == QLatin1String("copyMapFiles"))
            return mapDevice()->copyMapFiles(sourceTree(QStringLiteral("Alpha.map")),
                                             onVolume(QStringLiteral("data/mapengine/map/Countries")), true);
        if (operation == QLatin1String("removeMapFilesOnDisk"))
            return mapDevice()->removeMapFilesOnDisk(sourceTree(QStringLiteral("Alpha.map")),
                                                     onVolume(QStringLiteral("Countries")));
        if (operation == QLatin1String("SetGPSENGINEVersion"))
            return mapDevice()->SetGPSENGINEVersion(QStringLiteral("version"), m_volume, QStringLiteral("2.0.0.0"));
        if (operation == QLatin1String("gal image")) {
            galPackage();
            QStringList languages;
            JXClient::ImageMetaInfo meta;
            meta.name = QStringLiteral("Dolvrane");
            meta.size = 4096;
            return fileDevice<JXGalDevice>(QStringLiteral("Zelto20"))->setDefLanguage(&languages, 0, &meta);
        }
        if (operation == QLatin1String("gal boot loader")) {
            galPackage();
            return fileDevice<JXGalDevice>(QStringLiteral("Zelto20"))->copyIAPBin(path(QStringLiteral("iap")));
        }
        if (operation == QLatin1String("gal language copy")) {
            galPackage();
            const QString source = JXGalDevice::packageFolder() + QLatin1String("/Dolvrane_eng_.bft");
            return fileDevice<JXGalDevice>(QStringLiteral("Zelto20"))
                ->copyFile(source, onVolume(QStringLiteral("Lang/Dolvrane_eng_.bft")));
        }
        if (operation == QLatin1String("fit image")) {
            writeFile(path(QStringLiteral("images/os.bin")), "image");
            auto device = fileDevice<JXFitDevice>(QStringLiteral("Zelto99"));
            device->setReadBackTiming(1000, 10);
            return device->copyBinFile(path(QStringLiteral("images")), QStringLiteral("os.bin"), QString());
        }
        // An operation name not handled above stops the program, so a misspelled row cannot pass
        // by doing nothing; the return after it is never reached.
        qFatal("no such operation");
        return false;
    }

private slots:
    // Every row starts on a fresh scratch area, with user data kept inside it and the model's
    // saved settings removed. The Lang folder exists for the closed-library rows, and the outside
    // dump sits two folders deep, so the snapshot also covers what sits behind a linked folder.
    void init()
    {
        QVERIFY(startScratch());
        JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("user")));
        QSettings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat).remove(kModel);
        OpenZelto50::setRestorePending(false);
        QVERIFY(QDir().mkpath(onVolume(QStringLiteral("Lang"))));
        writeFile(outsideFile(QStringLiteral("folder/sub/deep.dmp")), "outside dump");
    }

    void cleanup()
    {
        OpenZelto50::setRestorePending(false);
        JXEnv::getInstance()->setForceDeviceUpdate(false);
        stopScratch();
    }

    // works is the return the row expects. A false row names a link the driver has to refuse, and
    // it must also log why. For example, "folder copy into a linked folder" turns
    // oriska/applications into a link to m_outside/folder, and copyFiles then has to return false.
    void linkOnTheVolume_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("works");
        QTest::newRow("updating flag set") << "setUpdatingFlag on" << "updating@@!.ini" << "file.txt" << true;
        QTest::newRow("updating flag removed") << "setUpdatingFlag off" << "updating@@!.ini" << "file.txt" << true;
        QTest::newRow("format request") << "format request" << "format.ini" << "file.txt" << true;
        QTest::newRow("update ini") << "firmware update" << "Update.ini" << "file.txt" << true;
        QTest::newRow("old package folder") << "firmware update" << "Vexm0r!#@1" << "folder" << true;
        QTest::newRow("system logs") << "exportLog" << "syslog" << "folder" << true;
        QTest::newRow("crash dumps") << "exportLog" << "DumpFiles" << "folder" << true;
        QTest::newRow("read-only attribute") << "removeReadOnlyAttribute" << "map.bin" << "file.txt" << true;
        QTest::newRow("file copy") << "copyFile" << "map.bin" << "file.txt" << true;
        QTest::newRow("folder copy into a linked folder")
            << "copyFiles" << "oriska/applications" << "folder" << false;
        QTest::newRow("map copy into a linked folder")
            << "copyMapFiles" << "data/mapengine" << "folder" << false;
        QTest::newRow("map file removal") << "removeMapFilesOnDisk" << "Countries/Alpha.map" << "file.txt" << true;
        QTest::newRow("engine version") << "SetGPSENGINEVersion" << "data/version.ini" << "file.txt" << true;
        QTest::newRow("gal image") << "gal image" << "IMG.bin" << "file.txt" << true;
        QTest::newRow("gal update ini") << "gal image" << "update.ini" << "file.txt" << true;
        QTest::newRow("gal language file") << "gal image" << "Lang/Dolvrane_eng_.bft" << "file.txt" << false;
        QTest::newRow("gal language folder") << "gal language copy" << "Lang" << "folder" << false;
        QTest::newRow("gal boot loader") << "gal boot loader" << "iap.bin" << "file.txt" << true;
        QTest::newRow("gal copy part") << "gal language copy" << "Lang/.Dolvrane_eng_.bft.part" << "file.txt"
                                       << true;
        QTest::newRow("fit image") << "fit image" << "os.bin" << "file.txt" << false;
    }

    // A real folder already at the name, such as the Lang folder init makes, is removed first,
    // because QFile::link does not replace an existing entry. Parent folders are made so that
    // nested names like Countries/Alpha.map can take a link.
    void linkOnTheVolume()
    {
        QFETCH(QString, operation);
        QFETCH(QString, name);
        QFETCH(QString, target);
        QFETCH(bool, works);
        const QString link = onVolume(name);
        if (QFileInfo(link).isDir())
            QVERIFY(QDir(link).removeRecursively());
        QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
        QVERIFY(QFile::link(m_outside + QLatin1Char('/') + target, link));
        const QMap<QString, QString> before = stateOf(m_outside);

        // Only warnings logged while the operation runs are counted; stop comes before the
        // comparisons, so their own output is kept out of the count.
        JXWarningCount logged;
        const bool result = run(operation);
        logged.stop();

        QCOMPARE(stateOf(m_outside), before);
        QCOMPARE(result, works);
        // A refusal counts only when it logged a reason; a success needs no warning check.
        if (!result)
            QVERIFY2(logged.warnings() > 0, "the failure gave no reason");
    }

    // A leftover at the hidden name a copy is written under that is another name of an outside file keeps that file.
    void hardLinkAtThePartName()
    {
        // ::link makes the hidden part name a second name of m_outside/file.txt (same inode), so
        // writing into it in place would change the outside file. The copy has to replace that
        // name instead, and the final file must hold the package font's bytes.
        galPackage();
        const QString part = onVolume(QStringLiteral("Lang/.Dolvrane_eng_.bft.part"));
        QCOMPARE(::link(QFile::encodeName(m_outside + QLatin1String("/file.txt")).constData(),
                        QFile::encodeName(part).constData()),
                 0);
        const QMap<QString, QString> before = stateOf(m_outside);
        const QString source = JXGalDevice::packageFolder() + QLatin1String("/Dolvrane_eng_.bft");
        QVERIFY(fileDevice<JXGalDevice>(QStringLiteral("Zelto20"))
                    ->copyFile(source, onVolume(QStringLiteral("Lang/Dolvrane_eng_.bft"))));
        QCOMPARE(stateOf(m_outside), before);
        QCOMPARE(readAll(onVolume(QStringLiteral("Lang/Dolvrane_eng_.bft"))), QByteArray("STMPengfont"));
    }

    // A read-only file or folder of the volume gets its owner's write bit, and no other bit changes.
    void readOnlyAttributeAddsOwnerWriteOnly()
    {
        // Worked numbers: the file goes from 0440 to 0440|0200 = 0640, and the folder from 0555 to
        // 0555|0200 = 0755. Masking with 07777 keeps the setuid, setgid and sticky bits in the
        // comparison, so a change to any of them fails too.
        writeFile(onVolume(QStringLiteral("locked/map.bin")), "map");
        const QByteArray file = QFile::encodeName(onVolume(QStringLiteral("locked/map.bin")));
        const QByteArray folder = QFile::encodeName(onVolume(QStringLiteral("locked")));
        QCOMPARE(::chmod(file.constData(), 0440), 0);
        QCOMPARE(::chmod(folder.constData(), 0555), 0);
        auto device = mapDevice();
        device->removeReadOnlyAttribute(onVolume(QStringLiteral("locked/map.bin")));
        device->removeReadOnlyAttribute(onVolume(QStringLiteral("locked")));
        struct stat info = {};
        QCOMPARE(::stat(file.constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0640);
        QCOMPARE(::stat(folder.constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0755);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestJXDeviceLinks)
#include "tst_jxdevicelinks.moc"
