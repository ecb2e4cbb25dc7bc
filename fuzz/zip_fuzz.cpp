// libFuzzer target for unpacking an arbitrary archive, as the driver unpacks a downloaded package. The input is the
// archive; it is unpacked into scratch/dest, which holds a link to a sentinel folder beside scratch. Whatever the
// archive holds and whether unpacking succeeds, nothing may appear outside dest, the sentinel must stay as it was,
// and dest may hold only folders and regular files (the link excepted), with no temporary file left behind.
// Every other input is unpacked as a copy follows it, each file read while it is written: when that unpack succeeds,
// what was read of each file is the file in place.

#include "compress/jxfollowedunpack.h"
#include "compress/jxziputil.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "fuzzsupport.h"

using JXFuzz::require;

namespace {

QString s_root;
QString s_archive;
QString s_scratch;
QString s_destination;
QString s_sentinel;
QByteArray s_sentinelSnapshot;
const QString kLinkName = QStringLiteral("outside");
const qint64 kSizeLimit = 4096;

void prepareDestination()
{
    JXFuzz::removeTree(s_scratch);
    require(QDir().mkpath(s_destination), "cannot make the destination");
    require(QFile::link(s_sentinel, s_destination + QLatin1Char('/') + kLinkName), "cannot make the link");
}

// Every path the archive names, where the unpacker puts it, with the folders on the way. An archive may name a
// file or folder like one of the unpacker's temporaries, but a temporary never takes a name the archive gives: a
// name of that kind that the archive does not give is one left behind.
QSet<QString> namedPaths(const QString& archive)
{
    QSet<QString> paths;
    QStringList names;
    if (!JXZipUtil::entryNames(archive, names))
        return paths;
    for (const QString& name : qAsConst(names)) {
        const QString path = QDir::cleanPath(name);
        paths.insert(path);
        for (int slash = path.indexOf(QLatin1Char('/')); slash >= 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
            paths.insert(path.left(slash));
    }
    return paths;
}

void checkOutcome()
{
    require(JXFuzz::entriesOf(s_root) == QStringList({"archive.zip", "scratch", "sentinel"}),
            "something appeared beside the scratch folder");
    require(JXFuzz::entriesOf(s_scratch) == QStringList({"dest"}), "something appeared beside the destination");
    require(JXFuzz::snapshotOf(s_sentinel) == s_sentinelSnapshot, "the sentinel folder changed");
    QSet<QString> named;
    bool namesRead = false;
    for (const JXFuzz::TreeEntry& entry : JXFuzz::treeOf(s_destination)) {
        if (entry.kind == 'l') {
            require(entry.path == kLinkName, "unpacking made a link");
            continue;
        }
        require(entry.kind == 'f' || entry.kind == 'd', "unpacking made something other than a file or folder");
        if (entry.path.section(QLatin1Char('/'), -1).startsWith(QLatin1String(".jxunzip-"))) {
            if (!namesRead) {
                named = namedPaths(s_archive);
                namesRead = true;
            }
            require(named.contains(entry.path), "unpacking left a temporary file");
        }
    }
}

// The archive's names as the unpack reads them; none when it cannot be opened.
QStringList archiveNames()
{
    QStringList names;
    return JXZipUtil::entryNames(s_archive, names) ? names : QStringList();
}

// The first file the archive names first, the rest told in the archive's order reversed, each file read whole in that
// order while the unpack goes on.
void unpackFollowed(qint64 sizeLimit)
{
    QStringList rest = archiveNames();
    std::reverse(rest.begin(), rest.end());
    QStringList first;
    QStringList readOrder; // the first file, then as the rest is told
    for (int index = rest.size() - 1; index >= 0 && first.isEmpty(); --index) {
        if (!rest.at(index).endsWith(QLatin1Char('/')))
            first.append(rest.at(index));
    }
    for (const QString& name : first + rest) {
        if (!name.endsWith(QLatin1Char('/')) && !readOrder.contains(name))
            readOrder.append(name);
    }

    JXFollowedUnpack unpack(s_archive, s_destination, first, sizeLimit);
    QVector<QByteArray> read(readOrder.size());
    QVector<bool> whole(readOrder.size(), false);
    std::thread reader([&] {
        // Smaller than the unpacker's blocks, so that reads end inside them.
        constexpr qint64 kBlock = 1000;
        char block[kBlock];
        for (int index = 0; index < readOrder.size(); ++index) {
            for (;;) {
                const qint64 got = unpack.read(readOrder.at(index), block, kBlock, read.at(index).size());
                require(got <= kBlock, "a read gave more than it was asked for");
                if (got > 0)
                    read[index].append(block, int(got));
                if (got < kBlock) {
                    whole[index] = got >= 0;
                    break;
                }
            }
        }
    });
    static_cast<void>(unpack.waitForFirst()); // the outcome is judged by wait()
    unpack.unpackRest(rest);
    const bool good = unpack.wait();
    reader.join();
    if (!good)
        return;
    for (int index = 0; index < readOrder.size(); ++index) {
        require(whole.at(index), "a file of an archive unpacked whole could not be read whole");
        require(read.at(index) ==
                    JXFuzz::readFile(s_destination + QLatin1Char('/') + QDir::cleanPath(readOrder.at(index))),
                "what was read of a file while it was unpacked is not the file in place");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    JXFuzz::silenceMessages();
    s_root = JXFuzz::scratchRoot("zip");
    s_archive = s_root + QLatin1String("/archive.zip");
    s_scratch = s_root + QLatin1String("/scratch");
    s_destination = s_scratch + QLatin1String("/dest");
    s_sentinel = s_root + QLatin1String("/sentinel");
    require(JXFuzz::writeFile(s_sentinel + QLatin1String("/keep.txt"), "sentinel\n") &&
                QDir().mkpath(s_sentinel + QLatin1String("/sub")),
            "cannot make the sentinel");
    s_sentinelSnapshot = JXFuzz::snapshotOf(s_sentinel);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    require(JXFuzz::writeFile(s_archive, QByteArray(reinterpret_cast<const char*>(data), int(size))),
            "cannot write the archive");
    prepareDestination();
    // Every other input is unpacked with a size bound, which the files written must keep whatever the entries claim.
    const bool bounded = size % 2 == 1;
    if ((size / 2) % 2 == 1) {
        unpackFollowed(bounded ? kSizeLimit : -1);
    } else {
        JXZipUtil zip;
        if (bounded)
            zip.setSizeLimit(kSizeLimit);
        static_cast<void>(zip.decompress(s_archive, s_destination)); // checkOutcome judges what was written either way
    }
    checkOutcome();
    if (bounded) {
        qint64 written = 0;
        for (const JXFuzz::TreeEntry& entry : JXFuzz::treeOf(s_destination)) {
            if (entry.kind == 'f')
                written += QFileInfo(s_destination + QLatin1Char('/') + entry.path).size();
        }
        require(written <= kSizeLimit, "unpacking wrote more than the size bound");
    }
    return 0;
}
