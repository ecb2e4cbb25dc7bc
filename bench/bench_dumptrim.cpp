// One trim of the second generation's dump file at a write-back (JXFlashBackup::trimDumps): ten pinned 2 MB dumps
// at its front, the limit's worth of room taken, and the two dumps a write-back appends, which the trim drops. The
// same trim of a copy the program has not seen before stands beside it in the same run: a file of a new name, whose
// pinned dumps are all hashed again, as every trim hashed them before the trim remembered their digests. Both
// rewrite the same file; only the hashing differs. Prints the median time of each side and their ratio.
// Goal: the trim of a file seen before takes at most a third of the other's time.
//
//   bash bench/dumptrim.sh
//   (BENCH_TMP=DIR puts the dump files there; default the system's temporary folder)

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "benchsupport.h"
#include "device/flash/jxflashbackup.h"
#include "jxenv.h"

namespace {

const int kRuns = 9;
const int kDumpSize = 2 * 1024 * 1024;
const int kPinned = 10;
const qint64 kLimit = 8 * qint64(kDumpSize);

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    const QString base = qEnvironmentVariable("BENCH_TMP");
    QTemporaryDir folder(base.isEmpty() ? QString() : base + QStringLiteral("/dumptrim-XXXXXX"));
    if (!folder.isValid())
        return 1;
    JXEnv::getInstance()->setUserDataBaseFolder(folder.path());
    QSet<QString> pinned;
    QByteArray front;
    for (int i = 0; i < kPinned; ++i) {
        const QByteArray dump = imageData(kDumpSize, quint32(i + 1));
        pinned.insert(JXFlashBackup::dumpDigest(dump));
        front += dump;
    }
    auto noStore = [](const QByteArray&) { return false; };
    const QString seen = folder.filePath(QStringLiteral("seen.dat"));
    // The first trim of the file hashes its pinned dumps; the runs measure the ones after it.
    if (!writeFile(seen, front) || !append(seen, imageData(2 * kDumpSize, 100)) ||
        !JXFlashBackup::trimDumps(seen, kDumpSize, kLimit, noStore, pinned))
        return 1;
    std::vector<double> remembered;
    std::vector<double> hashedAgain;
    for (int run = 0; run < kRuns; ++run) {
        const QByteArray appended = imageData(2 * kDumpSize, quint32(200 + run));
        const QString unseen = folder.filePath(QStringLiteral("unseen-%1.dat").arg(run));
        if (!append(seen, appended) || !writeFile(unseen, front) || !append(unseen, appended))
            return 1;
        auto start = std::chrono::steady_clock::now();
        if (!JXFlashBackup::trimDumps(seen, kDumpSize, kLimit, noStore, pinned))
            return 1;
        remembered.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        if (!JXFlashBackup::trimDumps(unseen, kDumpSize, kLimit, noStore, pinned))
            return 1;
        hashedAgain.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        QFile::remove(unseen);
        if (QFile(seen).size() != qint64(kPinned) * kDumpSize)
            return 1;
    }
    const double fresh = median(hashedAgain);
    const double known = median(remembered);
    std::printf("trim of %d pinned 2 MB dumps and 2 new ones, median of %d runs\n", kPinned, kRuns);
    std::printf("  pinned dumps hashed again  %8.1f ms\n", fresh);
    std::printf("  their digests remembered   %8.1f ms\n", known);
    std::printf("  ratio %.2f (remembered against hashed again, goal <= 0.34)\n", known / fresh);
    return 0;
}
