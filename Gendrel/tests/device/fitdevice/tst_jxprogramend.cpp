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

// What is wrong with how the program ended, empty for a clean ending: it ended by itself, with status 0, and nothing
// reported a fault (a sanitizer, a call on a destroyed object, an exception let out).
QString endingProblem(const Ending& ending)
{
    if (!ending.finished)
        return QStringLiteral("the program did not end");
    if (ending.status != QProcess::NormalExit || ending.code != 0)
        return QStringLiteral("status %1, code %2: %3").arg(int(ending.status)).arg(ending.code).arg(ending.errors);
    for (const char* fault : {"runtime error", "Sanitizer", "terminate", "pure virtual", "destroyed while"}) {
        if (ending.errors.contains(QLatin1String(fault)))
            return ending.errors;
    }
    return QString();
}

// The timed waits the child printed between its lines "held" and until (or its end); -1 without "held".
qint64 waitedAfterHeld(const Ending& ending, const QString& until = QString())
{
    const int held = ending.output.indexOf(QStringLiteral("held"));
    if (held < 0)
        return -1;
    const int end = until.isEmpty() ? ending.output.size() : ending.output.indexOf(until);
    qint64 waited = 0;
    for (const QString& line : ending.output.mid(held + 1, end - held - 1)) {
        if (line.startsWith(QLatin1String("wait ")))
            waited += line.mid(5).toLongLong();
    }
    return waited;
}

// Whether the description file at volume still holds every line the child wrote, the mark aside.
bool descriptionIsWhole(const QString& volume)
{
    const QByteArray description = readFile(volume + QLatin1String("/System/device.txt"));
    for (const QByteArray& line : QByteArray(kDescription).split('\n')) {
        if (!description.contains(line + '\n'))
            return false;
    }
    return true;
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
        const QString problem = endingProblem(runChild(mode, folder.path()));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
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
        const QString problem = endingProblem(ending);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const int held = ending.output.indexOf(QStringLiteral("held"));
        QVERIFY2(held >= 0, qPrintable(ending.output.join(QLatin1Char('|'))));
        const int closed = ending.output.indexOf(QStringLiteral("closed"));
        QVERIFY(closed > held);
        QCOMPARE(ending.output.contains(QStringLiteral("ended")), mode == QLatin1String("late"));
        // The stop waited by the clock, up to the bound in all.
        QCOMPARE(waitedAfterHeld(ending, QStringLiteral("closed")), JXDeviceJobs::kExitWaitMs);

        // As the child wrote it, but for the mark a description may carry.
        QVERIFY(descriptionIsWhole(volume));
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
        const QString problem = endingProblem(ending);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const int held = ending.output.indexOf(QStringLiteral("held"));
        const int closed = ending.output.indexOf(QStringLiteral("closed"));
        QVERIFY2(held >= 0 && closed > held, qPrintable(ending.output.join(QLatin1Char('|'))));
        QCOMPARE(waitedAfterHeld(ending, QStringLiteral("closed")), JXDeviceJobs::kExitWaitMs);
        for (const QString& volume : {QStringLiteral("/volume"), QStringLiteral("/volume2")})
            QVERIFY2(descriptionIsWhole(folder.path() + volume), qPrintable(volume));
    }

    // The updater's end from main over a description file's mark stuck in its flush (a device job) and an update
    // stuck in its flush (the device manager's client): the program's end waits for both under the one bound.
    void endingOverAStuckMarkAndAStuckUpdateWaitsOneBound()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const Ending ending = runChild(QStringLiteral("exit"), folder.path());
        const QString problem = endingProblem(ending);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(ending.output.contains(QStringLiteral("held")), qPrintable(ending.output.join(QLatin1Char('|'))));
        QCOMPARE(waitedAfterHeld(ending), JXDeviceJobs::kExitWaitMs);
        // The mark cut in its flush leaves the description as it was, the update only its own copy.
        for (const QString& volume : {QStringLiteral("/volume"), QStringLiteral("/volume2")})
            QVERIFY2(descriptionIsWhole(folder.path() + volume), qPrintable(volume));
    }

    // An update on the daemon's client stuck in its flush as the updater ends from main, its flush returning within
    // the end's wait, as the statics begin to end, or once they all have. Within the wait the update goes on its way
    // out (the closed library's takes its registry row back from the daemon's manager) and ends; later, let go, it
    // stops for good as its flush returns, reaching nothing that the statics' end took, Qt's own among them. Either
    // way it changes nothing more on the device, and the program ends cleanly.
    void actionLetGoAtTheEndEndsCleanly_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("moment");
        // What the device holds afterwards besides the held copy beside its place: the update changed nothing.
        QTest::addColumn<QStringList>("volumeEntries");
        // And in its folder System: a mark cut in its flush leaves its marked copy beside the description.
        QTest::addColumn<QStringList>("systemEntries");
        const QStringList description{QStringLiteral("device.txt")};
        const QStringList markedCopy{QStringLiteral(".device.txt.jxmark"), QStringLiteral("device.txt")};
        const QStringList fitEntries{QStringLiteral(".os.bin.part"), QStringLiteral("System")};
        const QStringList galEntries{QStringLiteral(".update.ini.part"), QStringLiteral("Lang"),
                                     QStringLiteral("System"), QStringLiteral("device.ini")};
        const struct
        {
            const char* name;
            const char* moment;
        } moments[] = {{"within the bound", "bound"}, {"while the statics end", "statics"},
                       {"after the statics ended", "after"}};
        for (const auto& moment : moments) {
            QTest::addRow("file update, flush returns %s", moment.name)
                << "fit" << moment.moment << fitEntries << description;
            QTest::addRow("closed library, flush returns %s", moment.name)
                << "gal" << moment.moment << galEntries << description;
        }
        // A map device's read of its data, waiting behind a description file's mark held in its flush on the same
        // volume, would go on over the device's data layers once the statics have ended.
        QTest::addRow("map device's data read behind a mark, flush returns after the statics ended")
            << "mapdata" << "after" << QStringList{QStringLiteral("System"), QStringLiteral("oriska")} << markedCopy;
        // The search the device manager starts with, as the updater starts it, waiting behind the same held mark: a
        // device job past the end's wait is let go as an action is.
        QTest::addRow("volume search behind a mark, flush returns after the statics ended")
            << "search" << "after" << QStringList{QStringLiteral("System")} << markedCopy;
    }

    void actionLetGoAtTheEndEndsCleanly()
    {
        QFETCH(QString, family);
        QFETCH(QString, moment);
        QFETCH(QStringList, volumeEntries);
        QFETCH(QStringList, systemEntries);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString volume = folder.path() + QLatin1String("/volume");
        const Ending ending = runChild(family + QLatin1Char(':') + moment, folder.path());
        const QString problem = endingProblem(ending);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The update's thread ran to its end, or, let go, stopped: the last thing the program did.
        QVERIFY2(ending.output.contains(QStringLiteral("held")), qPrintable(ending.output.join(QLatin1Char('|'))));
        QCOMPARE(ending.output.last(), QLatin1String(moment == QLatin1String("bound") ? "ended" : "stopped"));

        QVERIFY(descriptionIsWhole(volume));
        QCOMPARE(entriesOf(volume), volumeEntries);
        QCOMPARE(entriesOf(volume + QLatin1String("/System")), systemEntries);
        // No announcement, and the closed library's description still names the image the device runs.
        if (family == QLatin1String("gal"))
            QVERIFY(readFile(volume + QLatin1String("/device.ini")).contains("[OS]\nVersion=1.0\n"));
    }
};

QTEST_GUILESS_MAIN(TestJXProgramEnd)
#include "tst_jxprogramend.moc"
