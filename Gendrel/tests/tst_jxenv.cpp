/*
 * Checks the environment singleton in two ways. Most slots run in this process after initTestCase
 * has pointed HOME and JX_RESOURCE_DIR at temporary folders and initialised once: folders, setting
 * defaults, window position, version kind, update addresses, the temporary folder and the current
 * directory. Anything read once per process, such as the role, the log level or log rotation, is
 * checked by runChild. It starts this same executable with JX_TEST_SCENARIO set, so main calls
 * runScenario instead of the test suite, and the child gets a home folder of its own. Settings for
 * a child go to Jaxmere/jx.ini under that home in the group "Jaxmere", and most in-process slots
 * remove the settings file when they are done, so the next slot sees defaults.
 */
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <thread>
#include <unistd.h>
#include <vector>

#include "jxenv.h"

namespace {

// Each child run is a fresh process, since the log level is read once per
// process and the environment is initialised once.
int runScenario(const QString& scenario)
{
    // The role defaults to "both"; an unset JX_TEST_LOGNAME gives a null name, which the rotation
    // rows use to pick the default jx.log.
    JXEnv* env = JXEnv::getInstance();
    const QString role = qEnvironmentVariable("JX_TEST_ROLE", QStringLiteral("both"));
    const QString logName = qEnvironmentVariable("JX_TEST_LOGNAME");
    env->init(role, logName);
    // The parent reads this output and drops the resource-folder announcement from it.
    QTextStream out(stdout);
    if (scenario == QLatin1String("names")) {
        // Printed as two lines, the ini name and then the full log path, which
        // roleSelectsFileNames compares line by line.
        out << env->getJXSettingIniName() << '\n' << env->getLogFile() << '\n';
    } else if (scenario == QLatin1String("log")) {
        // One message per level; logLevels checks which of them reach the file for each debug
        // setting.
        qDebug("debug-line");
        qInfo("info-line");
        qWarning("warning-line");
        qCritical("critical-line");
    } else if (scenario == QLatin1String("flush")) {
        qWarning("flushed-line");
        // _exit below skips all clean-up, so the stream is flushed by hand, and the log file holds
        // the warning only if the logger wrote it through when it was issued.
        out.flush();
        _exit(0);  // no destructors: only what was flushed reaches the file
    } else if (scenario == QLatin1String("threads")) {
        // Eight threads of 500 warnings each, 4000 lines in all, which
        // concurrentLinesNeverInterleave expects to find whole.
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 500; ++i)
                    qWarning("thread %d line %d with some padding text to make lines longer", t, i);
            });
        for (auto& thread : threads)
            thread.join();
    } else if (scenario == QLatin1String("language")) {
        out << env->getLanguage() << '\n';
    }
    // An unknown scenario does nothing and still exits with 0.
    return 0;
}

}  // namespace

class TestJXEnv : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_resources;

    // The user-data folder that init is expected to create under the temporary home.
    QString userFolder() const { return m_home.path() + QStringLiteral("/Jaxmere"); }

    // Runs a scenario in a child process with a home folder of its own.
    QString runChild(const QString& scenario, const QString& home, const QStringList& extraEnv = {})
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("JX_TEST_SCENARIO"), scenario);
        environment.insert(QStringLiteral("HOME"), home);
        // Each pair is split at its first '=', and the rest stays the value, so
        // "LC_ALL=zh_TW.UTF-8" sets LC_ALL to "zh_TW.UTF-8" and a value may contain '='.
        for (const QString& pair : extraEnv)
            environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        child.setProcessEnvironment(environment);
        // No arguments: the child runs QtTest-free, driven only by the scenario variable.
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        // Gives up after 30 seconds and returns a marker instead of output.
        if (!child.waitForFinished(30000))
            return QStringLiteral("<timeout>");
        // A crash or a non-zero exit yields the child's stderr wrapped in a marker, which fails
        // the caller's comparison and shows why.
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return QStringLiteral("<failed: ") + QString::fromUtf8(child.readAllStandardError()) + QLatin1Char('>');
        // The platform environment announces its resource folder on stdout.
        QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        // Walks backwards so removing a line does not shift the ones still to be checked.
        for (int i = lines.size() - 1; i >= 0; --i)
            if (lines.at(i).startsWith(QLatin1String("resource dir=")))
                lines.removeAt(i);
        return lines.join(QLatin1Char('\n'));
    }

    static void writeSettings(const QString& home, const QMap<QString, QString>& values)
    {
        // Creates the folder first because QSettings does not make missing parent folders.
        QDir().mkpath(home + QStringLiteral("/Jaxmere"));
        QSettings settings(home + QStringLiteral("/Jaxmere/jx.ini"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Jaxmere"));
        // The values are written to disk when settings goes out of scope at the end of this
        // function.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // A missing or unreadable file reads as empty, which the callers treat as "nothing
        // logged".
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), qint64(content.size()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before init, so every folder init derives from HOME lands in the temporary home.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("JX_RESOURCE_DIR", m_resources.path().toUtf8());
        // Before init nothing may be written at the filesystem root.
        JXEnv::getInstance()->setValue(QStringLiteral("language"), QStringLiteral("GER"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/jx.ini")));
        JXEnv::getInstance()->init(QStringLiteral("both"), QString());
    }

    void foldersAfterInit()
    {
        JXEnv* env = JXEnv::getInstance();
        // The user-data folder exists after init.
        QCOMPARE(env->getUserDataBaseFolder(), userFolder());
        QVERIFY(QFileInfo(userFolder()).isDir());
        QCOMPARE(env->getResourceDir(), m_resources.path());
        QCOMPARE(env->getResourcePath(QStringLiteral("a.qm")), m_resources.path() + QStringLiteral("/a.qm"));
        QCOMPARE(env->getJXSettingPath(), userFolder() + QStringLiteral("/jx.ini"));
        // isMainThread is true here and false on the new thread.
        QVERIFY(env->isMainThread());
        bool otherIsMain = true;
        std::thread([&] { otherIsMain = env->isMainThread(); }).join();
        QVERIFY(!otherIsMain);

        // The backup path is only reported; nothing creates it.
        QCOMPARE(env->getBackupFolder(), userFolder() + QStringLiteral("/backup"));
        QVERIFY(!QFileInfo::exists(userFolder() + QStringLiteral("/backup")));
        // Unlike the backup folder, the temporary folder exists once its path is asked for.
        QCOMPARE(env->getTmpFolder(), userFolder() + QStringLiteral("/tmpdir"));
        QVERIFY(QFileInfo(userFolder() + QStringLiteral("/tmpdir")).isDir());
    }

    void settingsDefaultsAndOverrides_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // 5242880 is 5 × 1024 × 1024 bytes; a value that is not a number reads as 0.
        QTest::newRow("maxlogsize default") << "maxlogsize" << QString() << "5242880";
        QTest::newRow("maxlogsize set") << "maxlogsize" << "1000" << "1000";
        QTest::newRow("maxlogsize not a number") << "maxlogsize" << "abc" << "0";
        QTest::newRow("debug default") << "debug" << QString() << "2";
        QTest::newRow("tolerance default") << "filedifftimetolerance" << QString() << "10";
        QTest::newRow("upload default") << "uploadfile" << QString() << "up.zip";
        QTest::newRow("upload set") << "uploadfile" << "u.zip" << "u.zip";
        QTest::newRow("log name default") << "logfilename" << QString() << "jx.log";
        QTest::newRow("old log default") << "oldlogfilename" << QString() << "jx.old";
        QTest::newRow("language set") << "language" << "FRA" << "FRA";
    }

    void settingsDefaultsAndOverrides()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        JXEnv* env = JXEnv::getInstance();
        // Each row starts without a settings file, and a null stored value leaves the key unset so
        // its default shows.
        QFile::remove(env->getJXSettingPath());
        if (!stored.isNull())
            env->setValue(key, stored);

        QString actual;
        if (key == QLatin1String("maxlogsize"))
            actual = QString::number(env->getMaxLogSize());
        else if (key == QLatin1String("debug"))
            actual = QString::number(env->getDebugLevel());
        else if (key == QLatin1String("filedifftimetolerance"))
            actual = QString::number(env->getFileDiffTimeTolerance());
        else if (key == QLatin1String("uploadfile"))
            actual = env->getUploadFilename();
        else if (key == QLatin1String("logfilename"))
            actual = env->getLogFileName();
        else if (key == QLatin1String("oldlogfilename"))
            actual = QFileInfo(env->getOldLogFile()).fileName();
        else if (key == QLatin1String("language"))
            actual = env->getLanguage();
        QCOMPARE(actual, expected);
        QFile::remove(env->getJXSettingPath());
    }

    void lastWinPos_data()
    {
        QTest::addColumn<QString>("line");  // as written in the file by hand
        QTest::addColumn<QPoint>("expected");
        // The file holds the vertical part first: "50,100" reads as x = 100, y = 50.
        QTest::newRow("vertical first") << "lastWinPos=\"50,100\"" << QPoint(100, 50);
        QTest::newRow("unquoted list") << "lastWinPos=50,100" << QPoint(100, 50);
        QTest::newRow("one part") << "lastWinPos=7" << QPoint(0, 0);
        // A part that is not a number reads as 0, so "a,3" gives x = 3, y = 0; one part alone
        // gives (0, 0).
        QTest::newRow("not numbers") << "lastWinPos=\"a,3\"" << QPoint(3, 0);
        // Only the first two parts count: "1,2,3" gives x = 2, y = 1.
        QTest::newRow("extra parts") << "lastWinPos=\"1,2,3\"" << QPoint(2, 1);
        QTest::newRow("missing") << "" << QPoint(0, 0);
    }

    void lastWinPos()
    {
        QFETCH(QString, line);
        QFETCH(QPoint, expected);
        JXEnv* env = JXEnv::getInstance();
        // The line is written raw, so hand-edited shapes such as an unquoted list reach the
        // parser.
        writeFile(env->getJXSettingPath(), "[Jaxmere]\n" + line.toUtf8() + "\n");
        // The settings layer caches a file by time and size: make each edit distinct.
        static int edits = 0;
        QFile settingsFile(env->getJXSettingPath());
        QVERIFY(settingsFile.open(QIODevice::ReadWrite));
        // Each edit is dated further back by one more second, 101 s for the first row and 102 s
        // for the next, so two files of equal size never look the same.
        QVERIFY(settingsFile.setFileTime(QDateTime::currentDateTime().addSecs(-100 - ++edits),
                                         QFileDevice::FileModificationTime));
        QCOMPARE(env->getLastWinPos(), expected);
        env->setLastWinPos(QPoint(11, 22));
        QCOMPARE(env->getLastWinPos(), QPoint(11, 22));
        // Writing keeps the same order, vertical first: (11, 22) is stored as "22,11".
        QCOMPARE(env->getValue(QStringLiteral("lastWinPos")), QStringLiteral("22,11"));
        QFile::remove(env->getJXSettingPath());
    }

    void releaseOrBeta_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("beta");
        // Only a fourth part that is a number decides: odd is beta, even is a release. Any other
        // count of parts is beta, and a fourth part that is not a number is not.
        QTest::newRow("odd fourth part") << "2.8.0.99" << true;
        QTest::newRow("even fourth part") << "2.8.0.98" << false;
        QTest::newRow("three parts") << "2.8.0" << true;
        QTest::newRow("five parts") << "2.8.0.98.1" << true;
        QTest::newRow("not a number") << "2.8.0.x" << false;
    }

    void releaseOrBeta()
    {
        QFETCH(QString, version);
        QFETCH(bool, beta);
        QCOMPARE(JXEnv::releaseForTest(version), beta);
    }

    void serverAddresses()
    {
        JXEnv* env = JXEnv::getInstance();
        // Without a settings file the built-in addresses apply.
        QFile::remove(env->getJXSettingPath());
        QVERIFY(env->getCheckUpdateUrl(true).endsWith(QStringLiteral("/versions/index")));
        QVERIFY(env->getCheckUpdateUrl(false).endsWith(QStringLiteral("/versions/index")));
        // The beta and release addresses differ but end in the same path.
        QVERIFY(env->getCheckUpdateUrl(true) != env->getCheckUpdateUrl(false));
        // 2.8.0.99 is a beta version.
        QCOMPARE(env->getCheckUpdateUrl(), env->getCheckUpdateUrl(true));

        // The environment variable replaces the default address; it is removed again before the
        // settings are checked.
        qputenv("JX_BETA_UPDATE_URL", "http://127.0.0.1:1/versions/index");
        QCOMPARE(env->getCheckUpdateUrl(), QStringLiteral("http://127.0.0.1:1/versions/index"));
        qunsetenv("JX_BETA_UPDATE_URL");

        // Addresses stored in the settings are taken over the built-in ones.
        env->setValue(QStringLiteral("urlcheckupdate"), QStringLiteral("http://example.test/versions/index"));
        env->setValue(QStringLiteral("homelink"), QStringLiteral("http://example.test"));
        QCOMPARE(env->getCheckUpdateUrl(), QStringLiteral("http://example.test/versions/index"));
        QCOMPARE(env->getHomelink(), QStringLiteral("http://example.test"));
        QFile::remove(env->getJXSettingPath());
    }

    void cleanTmpFolderKeepsFoldersAndHiddenFiles()
    {
        JXEnv* env = JXEnv::getInstance();
        const QString tmp = env->getTmpFolder();
        // A plain file, a hidden file and a file inside a subfolder, one of each kind the cleaning
        // treats differently.
        writeFile(tmp + QStringLiteral("/a.bin"), "a");
        writeFile(tmp + QStringLiteral("/.hidden"), "h");
        QVERIFY(QDir(tmp).mkpath(QStringLiteral("sub")));
        writeFile(tmp + QStringLiteral("/sub/b.bin"), "b");
        const QString before = QDir::currentPath();

        // Only visible files at the top level are removed; hidden files, subfolders and their
        // content stay, and the current folder is left as it was.
        QVERIFY(env->cleanTmpFolder());

        QCOMPARE(QDir::currentPath(), before);
        QVERIFY(!QFileInfo::exists(tmp + QStringLiteral("/a.bin")));
        QVERIFY(QFileInfo::exists(tmp + QStringLiteral("/.hidden")));
        QVERIFY(QFileInfo::exists(tmp + QStringLiteral("/sub/b.bin")));
    }

    // The folder is emptied, so a name that leads to the user-data folder or out of it is never taken.
    void tmpFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        // A relative nested name is taken as given and created with its parents.
        QTest::newRow("nested, made with its parents") << "made/with/parents" << "made/with/parents";
        QTest::newRow("empty") << "" << "tmpdir";
        QTest::newRow("dot") << "." << "tmpdir";
        QTest::newRow("parent") << "../out" << "tmpdir";
        // "a/../.." resolves above the user-data folder, so it falls back to "tmpdir" like an
        // empty name, ".", a parent reference or an absolute path.
        QTest::newRow("climbs back out") << "a/../.." << "tmpdir";
        QTest::newRow("absolute") << QDir::tempPath() << "tmpdir";
    }

    void tmpFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        JXEnv* env = JXEnv::getInstance();
        const QString kept = userFolder() + QStringLiteral("/keep.txt");
        // A file in the user-data folder, which must survive the cleaning whatever the row's name.
        writeFile(kept, "k");
        env->setValue(QStringLiteral("tmpdir"), name);

        QCOMPARE(env->getTmpFolder(), userFolder() + QLatin1Char('/') + folder);
        QVERIFY(QFileInfo(env->getTmpFolder()).isDir());
        QVERIFY(env->cleanTmpFolder());
        QVERIFY(QFileInfo::exists(kept));
        QFile::remove(kept);
        QFile::remove(env->getJXSettingPath());
    }

    // Nothing of the folder that happens to be current is removed, and entering reports the failure.
    void tmpFolderThatIsAFile()
    {
        JXEnv* env = JXEnv::getInstance();
        QTemporaryDir work;
        QVERIFY(work.isValid());
        writeFile(work.filePath(QStringLiteral("precious.txt")), "mine");
        env->setValue(QStringLiteral("tmpdir"), QStringLiteral("blocked"));
        // The name now points at a regular file, so the temporary folder cannot be a folder.
        writeFile(userFolder() + QStringLiteral("/blocked"), "not a folder");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));

        // The cleaning reports failure instead of emptying whatever folder is current.
        QVERIFY(!env->cleanTmpFolder());
        // Entering fails and leaves the current folder at the work folder.
        env->cdTmpFolder();
        QVERIFY(!env->isInTmpFolder());
        const QString current = QDir::currentPath();
        // Restored before the comparisons, so a failed check cannot leave the process in the work
        // folder.
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(current, work.path());
        QVERIFY(QFileInfo::exists(work.filePath(QStringLiteral("precious.txt"))));
        QFile::remove(userFolder() + QStringLiteral("/blocked"));
        QFile::remove(env->getJXSettingPath());
    }

    void currentDirectoryFunctions()
    {
        JXEnv* env = JXEnv::getInstance();
        const QString before = QDir::currentPath();
        // Each call changes the process's current folder, so the order below matters.
        env->cdTmpFolder();
        QCOMPARE(QDir::currentPath(), env->getTmpFolder());
        QVERIFY(env->isInTmpFolder());
        env->cdUserDataFolder();
        QCOMPARE(QDir::currentPath(), userFolder());
        // The application folder is the one that was current when the slot began.
        env->cdAppFolder();
        QCOMPARE(QDir::currentPath(), before);
    }

    void copyNewIni()
    {
        JXEnv* env = JXEnv::getInstance();
        // A shipped jx.ini in the resource folder, which copyNewIni uses to replace the user's
        // file.
        writeFile(m_resources.path() + QStringLiteral("/jx.ini"), "[Jaxmere]\nuploadfile=shipped.zip\n");
        writeFile(env->getJXSettingPath(), "[Jaxmere]\nuploadfile=mine.zip\n");

        // The user's file carries no version, so the shipped file replaces it and the current
        // version is recorded.
        env->copyNewIni();
        QCOMPARE(env->getUploadFilename(), QStringLiteral("shipped.zip"));
        QCOMPARE(env->getValue(QStringLiteral("version")), env->getVersion());

        // Up to date: the user's own values stay.
        env->setValue(QStringLiteral("uploadfile"), QStringLiteral("mine.zip"));
        // Now that the version matches, the user's file is kept.
        env->copyNewIni();
        QCOMPARE(env->getUploadFilename(), QStringLiteral("mine.zip"));
        QFile::remove(env->getJXSettingPath());
        QFile::remove(m_resources.path() + QStringLiteral("/jx.ini"));
    }

    void sessionValid()
    {
        QVERIFY(JXEnv::getInstance()->isSessionValid(QStringLiteral("{\"ok\":1}")));
        // The exact "Please Login!" anywhere in the reply makes the session invalid; the match is
        // case sensitive, so the lower-case text passes.
        QVERIFY(!JXEnv::getInstance()->isSessionValid(QStringLiteral("x Please Login! y")));
        QVERIFY(JXEnv::getInstance()->isSessionValid(QStringLiteral("please login!")));
    }

    void roleSelectsFileNames_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("log");
        // The "user" role uses its own ini and log names and ignores logfilename; the other roles
        // take the log name from the key.
        QTest::newRow("user") << "user" << "jxuser.ini" << "jxuser.log";
        QTest::newRow("both") << "both" << "jx.ini" << "custom.log";
        QTest::newRow("daemon") << "daemon" << "jx.ini" << "custom.log";
    }

    void roleSelectsFileNames()
    {
        QFETCH(QString, role);
        QFETCH(QString, ini);
        QFETCH(QString, log);
        QTemporaryDir home;
        // The key is read by every role but "user".
        writeSettings(home.path(), {{QStringLiteral("logfilename"), QStringLiteral("custom.log")}});
        if (role == QLatin1String("user"))
            QFile::copy(home.path() + QStringLiteral("/Jaxmere/jx.ini"), home.path() + QStringLiteral("/Jaxmere/jxuser.ini"));
        const QStringList lines = runChild(QStringLiteral("names"), home.path(), {QStringLiteral("JX_TEST_ROLE=") + role})
                                      .split(QLatin1Char('\n'));
        // On failure the child's output is shown with '|' between its lines.
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(lines.at(0), ini);
        QCOMPARE(lines.at(1), home.path() + QStringLiteral("/Jaxmere/") + log);
    }

    void logLevels_data()
    {
        QTest::addColumn<QString>("debug");
        QTest::addColumn<QStringList>("written");
        const QStringList all = {"debug-line", "info-line", "warning-line", "critical-line"};
        // Without a debug key the level is 2: warnings and criticals only.
        QTest::newRow("unset") << QString() << QStringList{"warning-line", "critical-line"};
        QTest::newRow("0") << "0" << all;
        QTest::newRow("1") << "1" << all;
        // A value that is not a number logs everything, like 0 and 1.
        QTest::newRow("not a number") << "x" << all;
        QTest::newRow("2") << "2" << QStringList{"warning-line", "critical-line"};
        QTest::newRow("3") << "3" << QStringList{"critical-line"};
        // At level 4 nothing at all is written.
        QTest::newRow("4") << "4" << QStringList{};
    }

    void logLevels()
    {
        QFETCH(QString, debug);
        QFETCH(QStringList, written);
        QTemporaryDir home;
        if (!debug.isNull())
            writeSettings(home.path(), {{QStringLiteral("debug"), debug}});
        // With the log going to a file, the child prints nothing on stdout.
        QCOMPARE(runChild(QStringLiteral("log"), home.path(), {QStringLiteral("JX_TEST_LOGNAME=dorvupdate.log")}),
                 QString());

        const QString log = QString::fromUtf8(readFile(home.path() + QStringLiteral("/Jaxmere/dorvupdate.log")));
        const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[(Debug|Warning|Critical)\\]\\t(.*)$"));
        QStringList messages;
        for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = shape.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            messages << match.captured(2);
            const QString label = match.captured(1);
            // Info messages carry the Debug label, so only warnings and criticals get their own
            // label.
            const QString expectedLabel = match.captured(2).startsWith(QLatin1String("warning"))    ? "Warning"
                                          : match.captured(2).startsWith(QLatin1String("critical")) ? "Critical"
                                                                                                    : "Debug";
            QCOMPARE(label, expectedLabel);
        }
        // The destructor's own debug message closes the log when debug is on.
        for (int i = messages.size() - 1; i >= 0; --i)
            if (messages.at(i).contains(QLatin1String("JXEnv destructor")))
                messages.removeAt(i);
        QCOMPARE(messages, written);
        // Every written line ends with a newline.
        QVERIFY(log.isEmpty() || log.endsWith(QLatin1Char('\n')));
    }

    void warningIsFlushedAtOnce()
    {
        QTemporaryDir home;
        // The child ends with _exit, so the line is there only if it was written at once.
        runChild(QStringLiteral("flush"), home.path());
        QVERIFY(readFile(home.path() + QStringLiteral("/Jaxmere/jx.log")).contains("[Warning]\tflushed-line\n"));
    }

    void rotation_data()
    {
        QTest::addColumn<QString>("logName");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // The default limit is 5242880 bytes: a log at or above it is rotated at start and one
        // byte less is appended to.
        QTest::newRow("default log at limit") << QString() << qint64(5242880) << true;
        QTest::newRow("default log one byte short") << QString() << qint64(5242879) << false;
        QTest::newRow("named log at limit") << "dorvupdate.log" << qint64(5242880) << true;
        QTest::newRow("named log above limit") << "dorvupdate.log" << qint64(5242881) << true;
    }

    void rotation()
    {
        QFETCH(QString, logName);
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        QTemporaryDir home;
        const QString folder = home.path() + QStringLiteral("/Jaxmere");
        QDir().mkpath(folder);
        const QString logPath = folder + QLatin1Char('/') + (logName.isEmpty() ? QStringLiteral("jx.log") : logName);
        QByteArray oldContent(int(size), 'o');
        // An old log of the row's exact size, filled with 'o' so the start of the new log shows
        // whether it was kept.
        writeFile(logPath, oldContent);
        // jx.old is replaced only when the default log rotates; a named log is started afresh and
        // jx.old is left as it was.
        writeFile(folder + QStringLiteral("/jx.old"), "older generation");

        runChild(QStringLiteral("log"), home.path(), {QStringLiteral("JX_TEST_LOGNAME=") + logName});

        const QByteArray log = readFile(logPath);
        QVERIFY(log.contains("warning-line"));
        if (!rotated) {
            QVERIFY(log.startsWith(oldContent));
            QCOMPARE(readFile(folder + QStringLiteral("/jx.old")), QByteArray("older generation"));
        } else if (logName.isEmpty()) {
            QVERIFY(!log.startsWith("o"));
            QCOMPARE(readFile(folder + QStringLiteral("/jx.old")), oldContent);
        } else {
            QVERIFY(!log.startsWith("o"));
            // A named log keeps no previous generation.
            QCOMPARE(readFile(folder + QStringLiteral("/jx.old")), QByteArray("older generation"));
        }
    }

    void nonNumericLimitRotatesEveryStart()
    {
        QTemporaryDir home;
        // "big" reads as a limit of 0, so any existing log, here 13 bytes, is at or above it and
        // is rotated away.
        writeSettings(home.path(), {{QStringLiteral("maxlogsize"), QStringLiteral("big")}});
        const QString logPath = home.path() + QStringLiteral("/Jaxmere/dorvupdate.log");
        writeFile(logPath, "previous run\n");
        runChild(QStringLiteral("log"), home.path(), {QStringLiteral("JX_TEST_LOGNAME=dorvupdate.log")});
        QVERIFY(!readFile(logPath).contains("previous run"));
    }

    void concurrentLinesNeverInterleave()
    {
        QTemporaryDir home;
        runChild(QStringLiteral("threads"), home.path());
        const QList<QByteArray> lines = readFile(home.path() + QStringLiteral("/Jaxmere/jx.log")).split('\n');
        // Each non-empty line must be one whole message; pieces of two threads' lines on one line
        // would not match.
        const QRegularExpression shape(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[Warning\\]\\tthread \\d line \\d+ with some padding "
            "text to make lines longer$"));
        int count = 0;
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
            ++count;
        }
        // No line may be lost: 8 threads × 500 lines.
        QCOMPARE(count, 8 * 500);
    }

    void systemLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        // The locale picks a three-letter code; the two Chinese locales differ, and a locale not
        // in the list gives "ENG".
        QTest::newRow("Chinese, Taiwan") << "zh_TW.UTF-8" << "ZHO";
        QTest::newRow("Chinese, China") << "zh_CN.UTF-8" << "CHI";
        QTest::newRow("German") << "de_DE.UTF-8" << "GER";
        QTest::newRow("Norwegian") << "nb_NO.UTF-8" << "NOR";
        QTest::newRow("unlisted") << "el_GR.UTF-8" << "ENG";
    }

    void systemLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, code);
        QTemporaryDir home;
        // Both LC_ALL and LANG are set, so the child's locale is the row's whatever the parent's
        // environment holds.
        const QString out = runChild(QStringLiteral("language"), home.path(),
                                     {QStringLiteral("LC_ALL=") + locale, QStringLiteral("LANG=") + locale});
        QCOMPARE(out.trimmed(), code);
    }
};

int main(int argc, char* argv[])
{
    // Read before the application object exists; a child with a scenario runs it and returns its
    // exit code, without running any test slot.
    const QString scenario = qEnvironmentVariable("JX_TEST_SCENARIO");
    QCoreApplication app(argc, argv);
    if (!scenario.isEmpty())
        return runScenario(scenario);
    TestJXEnv test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_jxenv.moc"
