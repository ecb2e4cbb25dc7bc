#include "util/ghboundedread.h"

#include <QIODevice>

#include <limits>

QByteArray readAtMost(QIODevice& device, qint64 limit)
{
    QByteArray bytes;
    if (limit < 0)
        return bytes;
    // No more than a byte array holds.
    const qint64 cap = qMin<qint64>(limit, std::numeric_limits<int>::max() - 1024) + 1;
    const qint64 growth = qint64(1) << 20;
    const qint64 left = device.isSequential() ? 0 : qMax<qint64>(device.size() - device.pos(), 0);
    // One byte past what the file says it holds, so that a file that grew shows.
    qint64 step = left + 1;
    while (bytes.size() < cap) {
        const qint64 want = qMin(step, cap - bytes.size());
        const QByteArray part = device.read(want);
        // The end is a read that gives nothing. A shorter one may have stopped at an error: a file's reader hands
        // over the bytes read before it and tells the error at the next read.
        if (part.isEmpty())
            break;
        bytes += part;
        step = part.size() < want ? 1 : growth;
    }
    return bytes;
}
