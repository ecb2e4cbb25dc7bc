#ifndef GHTESTSQLITE_H
#define GHTESTSQLITE_H

#include <QtTest>

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <sqlite3.h>

#include "ghtestfiles.h"

// What the database tests share. Fixtures are SQL texts that SQLite's own library turns into database files, and
// checks read files back with it, through a connection of their own, so that neither depends on the code under test.
// The library runs in the test program (it comes with core) rather than as the sqlite3 tool: a tool started for each
// fixture and each check cost a tenth of a second apiece on a busy machine, most of many tests' time.
namespace GHTestSqlite {

const QString kSqlite = QStringLiteral("/usr/bin/sqlite3");

// True on the thread while it runs a fixture text or a check: a test's watch of the program's file calls leaves these
// out, as it never saw the tool's.
inline bool& runningHere()
{
    thread_local bool running = false;
    return running;
}

namespace Detail {

inline int addRow(void* output, int columns, char** values, char**)
{
    auto* rows = static_cast<QByteArray*>(output);
    for (int column = 0; column < columns; ++column) {
        if (column > 0)
            rows->append('|');
        rows->append(values[column] ? values[column] : "");
    }
    rows->append('\n');
    return 0;
}

// The text run as the tool runs it with -batch -bail: its statements in turn up to the first failure, rows in the
// tool's list form (columns between "|", NULL as nothing). False with the library's message in error.
inline bool runHere(const QString& path, const QByteArray& sql, QByteArray* output, bool readOnly, QByteArray* error)
{
    const bool wasRunning = runningHere();
    runningHere() = true;
    sqlite3* database = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    bool done = sqlite3_open_v2(QFile::encodeName(path).constData(), &database, flags, nullptr) == SQLITE_OK;
    QByteArray rows;
    if (done) {
        char* message = nullptr;
        done = sqlite3_exec(database, sql.constData(), &addRow, &rows, &message) == SQLITE_OK;
        if (!done)
            *error = message ? QByteArray(message) : QByteArray(sqlite3_errmsg(database));
        sqlite3_free(message);
    } else {
        *error = database ? QByteArray(sqlite3_errmsg(database)) : QByteArray("out of memory");
    }
    if (database && sqlite3_close(database) != SQLITE_OK && done) {
        *error = sqlite3_errmsg(database);
        done = false;
    }
    runningHere() = wasRunning;
    if (output)
        *output = rows.trimmed();
    return done;
}

} // namespace Detail

// Runs a database's SQL text; false (with the library's error) when it fails. A text with a command of the sqlite3
// tool's own (".dump") goes to the tool.
inline bool run(const QString& path, const QByteArray& sql, QByteArray* output = nullptr, bool readOnly = false)
{
    if (!sql.trimmed().startsWith('.')) {
        QByteArray error;
        if (Detail::runHere(path, sql, output, readOnly, &error))
            return true;
        qWarning("sqlite3 failed on %s: %s", qUtf8Printable(path), error.constData());
        return false;
    }
    QProcess process;
    QStringList arguments{QStringLiteral("-batch"), QStringLiteral("-bail")};
    if (readOnly)
        arguments << QStringLiteral("-readonly");
    process.start(kSqlite, arguments << path);
    if (!process.waitForStarted(10000))
        return false;
    process.write(sql);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        return false;
    const QByteArray error = process.readAllStandardError();
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("sqlite3 failed on %s: %s", qUtf8Printable(path), error.constData());
        return false;
    }
    return true;
}

// Makes the database file (and its folder) from a fixture text.
inline bool build(const QString& path, const QByteArray& sql)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    return run(path, sql);
}

// The rows of one query, "|" between columns and a line feed between rows; read only, so that asking never makes a
// database appear. "<error>" when the tool fails.
inline QString query(const QString& path, const QByteArray& sql)
{
    QByteArray output;
    return run(path, sql, &output, true) ? QString::fromUtf8(output) : QStringLiteral("<error>");
}

// How many of this process's file descriptors refer to the file.
inline int openDescriptors(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (!target.isEmpty() && QFileInfo(fds.filePath(name)).symLinkTarget() == target)
            ++count;
    }
    return count;
}

using GHTestFiles::readAll;
using GHTestFiles::writeAll;

// Another program reading a database: the sqlite3 tool inside a read transaction, so that no one can commit a
// write to the file until it ends (at the latest when the object goes out of scope).
class ReadLock
{
public:
    explicit ReadLock(const QString& path)
    {
        m_process.start(kSqlite, QStringList{QStringLiteral("-batch"), path});
        if (!m_process.waitForStarted(10000))
            return;
        m_process.write("BEGIN; SELECT count(*) FROM sqlite_master;\n");
        // The tool answers only once it holds the read.
        m_holding = m_process.waitForReadyRead(10000);
    }
    ~ReadLock() { end(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

    bool isHolding() const { return m_holding; }
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
        m_holding = false;
    }

private:
    QProcess m_process;
    bool m_holding = false;
};

// How long a connection of this process waits for another's lock before its statement fails as busy.
inline bool setBusyWait(const QString& connection, int milliseconds)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    return query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds));
}

// Collects warnings instead of printing them, for checks that none (or a given one) came.
class WarningCapture
{
public:
    WarningCapture() { s_previous = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture()
    {
        qInstallMessageHandler(s_previous);
        QMutexLocker locker(&s_mutex);
        s_warnings.clear();
    }
    QStringList warnings() const
    {
        QMutexLocker locker(&s_mutex);
        return s_warnings;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        QMutexLocker locker(&s_mutex);
        s_warnings << message;
    }
    static inline QMutex s_mutex;
    static inline QStringList s_warnings;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace GHTestSqlite

#endif
