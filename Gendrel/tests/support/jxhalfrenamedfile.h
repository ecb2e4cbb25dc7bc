#ifndef JXHALFRENAMEDFILE_H
#define JXHALFRENAMEDFILE_H

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

// A device file replaced the way a FAT volume served through FUSE replaces it when a copy is renamed over it (as the
// discovery's mark ".<name>.jxmark" is renamed over the description file): the old file goes first, and until the
// rename ends the name is missing while the new text waits beside it under the copy's name. begin() leaves the file
// in that moment, finish() ends it; a reader that asks in between finds no file at the name.
class JXHalfRenamedFile
{
public:
    JXHalfRenamedFile() = default;
    JXHalfRenamedFile(const JXHalfRenamedFile&) = delete;
    JXHalfRenamedFile& operator=(const JXHalfRenamedFile&) = delete;
    ~JXHalfRenamedFile() { static_cast<void>(finish()); }

    // The file at path goes; text (the file's own bytes when null) waits beside it. False when there is no such
    // file or the copy cannot be written.
    [[nodiscard]] bool begin(const QString& path, const QByteArray& text = QByteArray())
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray replacement = text.isNull() ? file.readAll() : text;
        file.close();
        const QFileInfo info(path);
        const QString copy = info.path() + QLatin1String("/.") + info.fileName() + QLatin1String(".jxmark");
        QFile written(copy);
        if (!written.open(QIODevice::WriteOnly) || written.write(replacement) != replacement.size())
            return false;
        written.close();
        if (!QFile::remove(path))
            return false;
        m_path = path;
        m_copy = copy;
        return true;
    }

    // The copy takes the name. False when nothing was begun or the rename fails.
    [[nodiscard]] bool finish()
    {
        if (m_path.isEmpty())
            return false;
        const bool renamed = QFile::rename(m_copy, m_path);
        m_path.clear();
        return renamed;
    }

private:
    QString m_path;
    QString m_copy;
};

#endif
