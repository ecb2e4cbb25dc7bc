#ifndef JXTESTFILES_H
#define JXTESTFILES_H

#include <QtTest>

#include <QDirIterator>

#include <sys/stat.h>

// Files a test lays out and compares, written with checks that fail the calling test.
namespace JXTestFiles {

// Relative path to bytes; a folder reads "<dir>".
using FileSnapshot = QMap<QString, QByteArray>;

// Every file under a folder, hidden ones and leftovers included, with its bytes.
inline FileSnapshot snapshot(const QString& folder)
{
    FileSnapshot files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(QDir(folder).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : "<dir>");
    }
    return files;
}

// The files under their final names (no hidden name on the way, no folder), with a map-device package folder's
// time left out of names and contents, so that runs in different seconds compare.
inline FileSnapshot finalFiles(const QString& folder)
{
    static const QRegularExpression packageTime(QStringLiteral("(Vexm0r!#@)[0-9]+"));
    FileSnapshot files;
    const FileSnapshot all = snapshot(folder);
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1Char('.')) || it.key().contains(QLatin1String("/.")) || it.value() == "<dir>")
            continue;
        QString name = it.key();
        name.replace(packageTime, QStringLiteral("\\1N"));
        // Taken by its size: a binary file goes on past its first NUL byte.
        const QByteArray& bytes = it.value();
        files.insert(name, QString::fromLatin1(bytes.constData(), bytes.size())
                               .replace(packageTime, QStringLiteral("\\1N"))
                               .toLatin1());
    }
    return files;
}

// Each name below folder, the link itself for a link, with its kind, mode and contents: what a test compares to
// prove that nothing there changed.
inline QMap<QString, QString> stateOf(const QString& folder)
{
    QMap<QString, QString> state;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QString text = QString::number(info.st_mode, 8);
        if (S_ISREG(info.st_mode)) {
            QFile file(path);
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll().toHex() : QByteArray("?");
            text += QLatin1Char(' ') + QString::fromLatin1(bytes);
        }
        state.insert(QDir(folder).relativeFilePath(path), text);
    }
    return state;
}

// Makes the folder too. A failure fails the current test function; the caller returns early only if it checks
// QTest::currentTestFailed().
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The bytes of a file; empty when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Writes a file in a folder that exists; false when any of it fails.
inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace JXTestFiles

#endif // JXTESTFILES_H
