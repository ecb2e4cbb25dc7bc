#ifndef GHBOUNDEDREAD_H
#define GHBOUNDEDREAD_H

#include <QByteArray>

class QIODevice;

// The device's bytes from its position on, at most limit + 1 of them: more than limit bytes read means the input is
// larger than the caller takes. The buffer grows with what is there (the size a file gives, then a megabyte at a
// time while it grows), never to the limit at once: a limit of hundreds of megabytes would be allocated, and kept by
// the bytes returned, for a file of a few kilobytes. Meant for files: a read that gives nothing is taken for the end
// (a socket may give nothing before its end). A read error ends the bytes early: the caller checks the device's
// error(). The limit stays below 2 GiB less 1 KiB, what a byte array holds: beyond it a larger input reads as fitting.
QByteArray readAtMost(QIODevice& device, qint64 limit);

#endif
