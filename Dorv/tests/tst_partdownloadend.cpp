#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include "device/jxdevicejobs.h"
#include "jxtestfiles.h"

namespace {

// Ends a program that would otherwise hang; not a measure of its time.
const int kHangMs = 60000;

} // namespace

// How the updater ends while a download's part file is written: in a child program, since what is checked happens
// after main returns.
class TestPartDownloadEnd : public QObject
{
    Q_OBJECT

private slots:
    void endingDuringAHeldWriteEndsInTime_data()
    {
        QTest::addColumn<QString>("mode");
        // A network home folder that went away: its write never returns.
        QTest::newRow("write never returns") << "stuck";
        QTest::newRow("write returns once the end waits for it") << "late";
    }

    // The window closed and the program ended over a held write of the part file: the end waits for the writer no
    // longer than for the device jobs, by the same clock, and the writer reaches nothing of the ended application. The
    // old package stays whole.
    void endingDuringAHeldWriteEndsInTime()
    {
        QFETCH(QString, mode);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString folder = home.path() + QStringLiteral("/updates/JX 100");
        JXTestFiles::writeFile(folder + "/Total.zip", "old package");
        JXTestFiles::writeFile(folder + "/version.txt", "2.8.0.1");

        QProcess child;
        child.start(QStringLiteral(DORV_PART_DOWNLOAD_END_CHILD), QStringList{mode, folder});
        const bool ended = child.waitForFinished(kHangMs);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        const QStringList output =
            QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(ended, qPrintable(output.join(QLatin1Char('|'))));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(errors));
        for (const char* fault : {"runtime error", "Sanitizer", "terminate"})
            QVERIFY2(!errors.contains(QLatin1String(fault)), qPrintable(errors));
        const int held = output.indexOf(QStringLiteral("held"));
        const int closed = output.indexOf(QStringLiteral("closed"));
        QVERIFY2(held >= 0 && closed > held, qPrintable(output.join(QLatin1Char('|'))));
        QVERIFY(!output.contains(QStringLiteral("finished")));
        qint64 waited = 0;
        for (const QString& line : output.mid(closed + 1)) {
            if (line.startsWith(QLatin1String("wait ")))
                waited += line.mid(5).toLongLong();
        }
        QCOMPARE(waited, JXDeviceJobs::kExitWaitMs);
        const JXTestFiles::FileSnapshot files = JXTestFiles::snapshot(folder);
        QCOMPARE(files.value("Total.zip"), QByteArray("old package"));
        QCOMPARE(files.value("version.txt"), QByteArray("2.8.0.1"));
    }
};

QTEST_GUILESS_MAIN(TestPartDownloadEnd)
#include "tst_partdownloadend.moc"
