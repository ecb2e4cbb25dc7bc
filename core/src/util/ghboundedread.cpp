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
    // One byte past what the file says it holds: the short read then tells its end without a second read.
    qint64 step = left + 1;
    while (bytes.size() < cap) {
        const qint64 want = qMin(step, cap - bytes.size());
        const QByteArray part = device.read(want);
        bytes += part;
        if (part.size() < want)
            break;
        step = growth;
    }
    return bytes;
}
