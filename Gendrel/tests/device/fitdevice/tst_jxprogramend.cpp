#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include "device/jxdevicejobs.h"

namespace {

// Ends a program that would otherwise hang; not a measure of its time.
const int kHangMs = 120000;
// What the child writes as the device's description.
const char* const kDescription = "[MODEL]\nModel=Zelto99\n[UUID]\nUUID=ABCD000000000001\n[OS]\nVersion=1.9\n"
                                 "[BootLoader]\nVersion=B05\n[DeviceLang]\nVersion=LG0100\n"
                                 "[NotificationLang]\nVersion=NL10\n[TimeZone]\nVersion=TZ10\n[Bluetooth]\nVersion=BT5";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

struct Ending
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QStringList output;
    QString errors;
};

Ending runChild(const QString& mode, const QString& folder)
{
    QProcess child;
    child.start(QStringLiteral(JX_PROGRAM_END_CHILD), QStringList{mode, folder});
    Ending ending;
    ending.finished = child.waitForFinished(kHangMs);
    if (!ending.finished) {
        child.kill();
        child.waitForFinished();
    }
    ending.status = child.exitStatus();
    ending.code = child.exitCode();
    ending.output = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ending.errors = QString::fromLocal8Bit(child.readAllStandardError());
    return ending;
}

} // namespace

// How a program that used a device ends: in a child program, since what is checked happens after main returns.
class TestJXProgramEnd : public QObject
{
    Q_OBJECT

private slots:
    // Everything the end of the program reaches (the clock, the log, the environment, the job table) is still
    // there when it does: a build that reports a call on a destroyed object (see cmake/JXOptions.cmake) fails here.
    void programThatUsedADeviceEndsCleanly_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("client let go in the program") << "used";
        // As the updater ends: the device manager, and its client with it, goes with the statics.
        QTest::newRow("client left to the device manager") << "left";
    }

    void programThatUsedADeviceEndsCleanly()
    {
        QFETCH(QString, mode);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const Ending ending = runChild(mode, folder.path());
        QVERIFY2(ending.finished, "the program did not end");
        QVERIFY2(ending.status == QProcess::NormalExit, qPrintable(ending.errors));
        QVERIFY2(ending.code == 0, qPrintable(QString::number(ending.code) + QLatin1Char(' ') + ending.errors));
        QVERIFY2(!ending.errors.contains(QLatin1String("runtime error")), qPrintable(ending.errors));
        QVERIFY2(!ending.errors.contains(QLatin1String("Sanitizer")), qPrintable(ending.errors));
    }

    void closingDuringAStuckFlushEndsInTime_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("flush never returns") << "stuck";
        // The update then goes on, asked to end: it places and announces nothing.
        QTest::newRow("flush returns once let go") << "late";
    }

    // The window closed while an update's image flush does not return: the update's thread is asked to end and
    // waited for no longer than the device jobs are, by the same clock; it is neither killed nor has anything it
    // uses destroyed under it. The device keeps its description whole, and only the update's own copy beside its
    // place, which the next update clears.
    void closingDuringAStuckFlushEndsInTime()
    {
        QFETCH(QString, mode);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString volume = folder.path() + QLatin1String("/volume");
        const Ending ending = runChild(mode, folder.path());
        QVERIFY2(ending.finished, "the program did not end while an update's flush was stuck");
        QVERIFY2(ending.status == QProcess::NormalExit, qPrintable(ending.errors));
        QVERIFY2(ending.code == 0, qPrintable(QString::number(ending.code) + QLatin1Char(' ') + ending.errors));
        QVERIFY2(!ending.errors.contains(QLatin1String("terminate")), qPrintable(ending.errors));
        const int held = ending.output.indexOf(QStringLiteral("held"));
        QVERIFY2(held >= 0, qPrintable(ending.output.join(QLatin1Char('|'))));
        const int closed = ending.output.indexOf(QStringLiteral("closed"));
        QVERIFY(closed > held);
        QCOMPARE(ending.output.contains(QStringLiteral("ended")), mode == QLatin1String("late"));
        // The stop waited by the clock, up to the bound in all.
        qint64 waited = 0;
        for (const QString& line : ending.output.mid(held + 1, closed - held - 1)) {
            if (line.startsWith(QLatin1String("wait ")))
                waited += line.mid(5).toLongLong();
        }
        QCOMPARE(waited, JXDeviceJobs::kExitWaitMs);

        // As the child wrote it, but for the mark a description may carry.
        const QByteArray description = readFile(volume + QLatin1String("/System/device.txt"));
        for (const QByteArray& line : QByteArray(kDescription).split('\n'))
            QVERIFY2(description.contains(line + '\n'), line.constData());
        QStringList left = entriesOf(volume);
        left.removeOne(QStringLiteral(".os.bin.part"));
        QCOMPARE(left, QStringList{QStringLiteral("System")});
        QCOMPARE(entriesOf(volume + QLatin1String("/System")), QStringList{QStringLiteral("device.txt")});
    }

    // Two updates stuck in their flush (the client retired when its device left, and the current one) when the
    // program ends: both are asked to end at once and waited for under the one bound, not one bound each.
    void closingDuringTwoStuckUpdatesEndsInOneBound()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const Ending ending = runChild(QStringLiteral("two"), folder.path());
        QVERIFY2(ending.finished, "the program did not end while two updates' flushes were stuck");
        QVERIFY2(ending.status == QProcess::NormalExit, qPrintable(ending.errors));
        QVERIFY2(ending.code == 0, qPrintable(QString::number(ending.code) + QLatin1Char(' ') + ending.errors));
        const int held = ending.output.indexOf(QStringLiteral("held"));
        const int closed = ending.output.indexOf(QStringLiteral("closed"));
        QVERIFY2(held >= 0 && closed > held, qPrintable(ending.output.join(QLatin1Char('|'))));
        qint64 waited = 0;
        for (const QString& line : ending.output.mid(held + 1, closed - held - 1)) {
            if (line.startsWith(QLatin1String("wait ")))
                waited += line.mid(5).toLongLong();
        }
        QCOMPARE(waited, JXDeviceJobs::kExitWaitMs);
        for (const QString& volume : {QStringLiteral("/volume"), QStringLiteral("/volume2")}) {
            const QByteArray description = readFile(folder.path() + volume + QLatin1String("/System/device.txt"));
            for (const QByteArray& line : QByteArray(kDescription).split('\n'))
                QVERIFY2(description.contains(line + '\n'), line.constData());
        }
    }

    // The updater's end from main over a description file's mark stuck in its flush (a device job) and an update
    // stuck in its flush (the device manager's client): the program's end waits for both under the one bound.
    void endingOverAStuckMarkAndAStuckUpdateWaitsOneBound()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const Ending ending = runChild(QStringLiteral("exit"), folder.path());
        QVERIFY2(ending.finished, "the program did not end");
        QVERIFY2(ending.status == QProcess::NormalExit, qPrintable(ending.errors));
        QVERIFY2(ending.code == 0, qPrintable(QString::number(ending.code) + QLatin1Char(' ') + ending.errors));
        const int held = ending.output.indexOf(QStringLiteral("held"));
        QVERIFY2(held >= 0, qPrintable(ending.output.join(QLatin1Char('|'))));
        qint64 waited = 0;
        for (const QString& line : ending.output.mid(held + 1)) {
            if (line.startsWith(QLatin1String("wait ")))
                waited += line.mid(5).toLongLong();
        }
        QCOMPARE(waited, JXDeviceJobs::kExitWaitMs);
        // The mark cut in its flush leaves the description as it was, the update only its own copy.
        for (const QString& volume : {QStringLiteral("/volume"), QStringLiteral("/volume2")}) {
            const QByteArray description = readFile(folder.path() + volume + QLatin1String("/System/device.txt"));
            for (const QByteArray& line : QByteArray(kDescription).split('\n'))
                QVERIFY2(description.contains(line + '\n'), line.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestJXProgramEnd)
#include "tst_jxprogramend.moc"
