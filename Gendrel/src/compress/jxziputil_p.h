#ifndef JXZIPUTIL_P_H
#define JXZIPUTIL_P_H

// What the followed unpack needs of the unpacker: a way to choose the order of the entries and to watch each one as
// it is written.

#include <QString>
#include <QVector>

struct JXUnpackEntry
{
    QString path; // cleaned, as the archive names it
    quint64 size = 0;
    bool folder = false;
};

// Called on the unpacking thread.
class JXUnpackObserver
{
public:
    virtual ~JXUnpackObserver() = default;
    // The archive's entries, every one checked, before the first is written.
    virtual void declared(const QVector<JXUnpackEntry>& entries) = 0;
    // The index of the entry to unpack next; -1 ends the unpack (stopped, or nothing left). May wait.
    virtual int next() = 0;
    // Asked between blocks: true ends the unpack as a failure.
    virtual bool stopped() = 0;
    // The entry's file is being written through fd, which is open for reading too and stays open until finished().
    virtual void started(int index, int fd) = 0;
    // bytes of the entry are in its file.
    virtual void written(int index, qint64 bytes) = 0;
    // The entry is in place under its name (good), or was refused and taken away.
    virtual void finished(int index, bool good) = 0;
};

// Unpacks zipPath below destination in the order the observer asks for, telling it of each entry's progress. An
// entry the observer never asks for is not written.
[[nodiscard]] bool jxUnpackObserved(const QString& zipPath, const QString& destination, qint64 sizeLimit,
                                    JXUnpackObserver& observer);

#endif
