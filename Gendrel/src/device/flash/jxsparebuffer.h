#ifndef JXSPAREBUFFER_H
#define JXSPAREBUFFER_H

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

// Large buffers handed from a client to the next. Clients are made anew for every device scan and connection, and
// a fresh block of a megabyte or more is mapped and faulted in page by page, which costs far more than filling the
// last client's again. Keeps up to its number of buffers; safe from any thread.
class JXSpareBuffer
{
public:
    explicit JXSpareBuffer(int buffers = 1) : m_buffers(buffers) {}

    // An empty byte array with room for size bytes: a kept buffer of just that room, else a new one. A larger one
    // would let a read past the bytes pass unnoticed under AddressSanitizer.
    QByteArray take(int size)
    {
        QByteArray bytes;
        {
            QMutexLocker lock(&m_mutex);
            for (int i = m_kept.size() - 1; i >= 0; --i) {
                if (m_kept[i].capacity() == size) {
                    bytes.swap(m_kept[i]);
                    m_kept.remove(i);
                    break;
                }
            }
        }
        ASAN_UNPOISON_MEMORY_REGION(bytes.constData(), size_t(bytes.capacity()));
        bytes.reserve(size);
        bytes.resize(0);
        return bytes;
    }

    // held becomes a copy of bytes in a buffer of its own (never shared with them), kept or new; its earlier buffer
    // is given. held may be bytes.
    void hold(QByteArray& held, const QByteArray& bytes)
    {
        QByteArray copy = take(bytes.size());
        copy.append(bytes.constData(), bytes.size());
        held.swap(copy);
        give(copy);
    }

    // Empties held, its buffer kept when nothing else shares it.
    void drop(QByteArray& held)
    {
        give(held);
        held.clear();
    }

    // Keeps the bytes' buffer for a later take when nothing else shares it; bytes is then empty. The oldest kept one
    // makes room.
    void give(QByteArray& bytes)
    {
        if (bytes.capacity() == 0 || !bytes.isDetached())
            return;
        QByteArray dropped;
        QMutexLocker lock(&m_mutex);
        if (m_kept.size() >= m_buffers) {
            dropped.swap(m_kept.first());
            m_kept.removeFirst();
            ASAN_UNPOISON_MEMORY_REGION(dropped.constData(), size_t(dropped.capacity()));
        }
        // A pointer left into the buffer still faults under AddressSanitizer while the buffer waits.
        ASAN_POISON_MEMORY_REGION(bytes.constData(), size_t(bytes.capacity()));
        m_kept.append(QByteArray());
        m_kept.last().swap(bytes);
    }

private:
    QMutex m_mutex;
    const int m_buffers;
    QVector<QByteArray> m_kept;
};

#endif
