#include <QtTest>

#include <QTemporaryFile>

#include <csignal>
#include <memory>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "util/ghboundedread.h"

namespace {

// Bytes that tell their place apart: a read that skips or repeats a part shows.
QByteArray patterned(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Writes the bytes into a pipe on a thread of its own, until they are written or the reader has gone.
class PipeWriter
{
public:
    explicit PipeWriter(const QByteArray& bytes) : m_bytes(bytes)
    {
        if (::pipe(m_fds) != 0)
            m_fds[0] = m_fds[1] = -1;
        else
            m_thread = std::thread([this] { writeAll(); });
    }
    ~PipeWriter()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int readEnd() const { return m_fds[0]; }

private:
    void writeAll()
    {
        qint64 done = 0;
        while (done < m_bytes.size()) {
            const ssize_t written = ::write(m_fds[1], m_bytes.constData() + done, size_t(m_bytes.size() - done));
            if (written <= 0)
                break;
            done += written;
        }
        ::close(m_fds[1]);
    }

    QByteArray m_bytes;
    int m_fds[2];
    std::thread m_thread;
};

const qint64 kMiB = qint64(1) << 20;

} // namespace

class TestGHBoundedRead : public QObject
{
    Q_OBJECT

private slots:
    // A reader that stops early closes the pipe under its writer.
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

    void readAtMost_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("start");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<int>("expected"); // bytes read; limit + 1 says "larger"

        QTest::newRow("empty file") << 0 << 0 << qint64(10) << false << 0;
        QTest::newRow("below the limit") << 5 << 0 << qint64(10) << false << 5;
        QTest::newRow("at the limit") << 10 << 0 << qint64(10) << false << 10;
        QTest::newRow("one byte over") << 11 << 0 << qint64(10) << false << 11;
        QTest::newRow("far over") << 3 * int(kMiB) << 0 << qint64(10) << false << 11;
        QTest::newRow("over a limit of megabytes") << 3 * int(kMiB) << 0 << 2 * kMiB << false << 2 * int(kMiB) + 1;
        QTest::newRow("small file, limit of 256 MiB") << 4000 << 0 << 256 * kMiB << false << 4000;
        QTest::newRow("from a position") << 100 << 40 << qint64(60) << false << 60;
        QTest::newRow("from a position, over") << 100 << 40 << qint64(59) << false << 60;
        QTest::newRow("position past the end") << 100 << 150 << qint64(10) << false << 0;
        QTest::newRow("zero limit") << 3 << 0 << qint64(0) << false << 1;
        QTest::newRow("negative limit") << 3 << 0 << qint64(-1) << false << 0;
        QTest::newRow("pipe, no size, several megabytes") << 3 * int(kMiB) + 17 << 0 << 256 * kMiB << true
                                                            << 3 * int(kMiB) + 17;
        QTest::newRow("pipe over the limit") << 3 * int(kMiB) << 0 << kMiB + 5 << true << int(kMiB) + 6;
    }

    // The bytes from the position on, up to one past the limit, in a buffer that grew with them rather than to the
    // limit.
    void readAtMost()
    {
        QFETCH(int, size);
        QFETCH(int, start);
        QFETCH(qint64, limit);
        QFETCH(bool, stream);
        QFETCH(int, expected);
        const QByteArray content = patterned(size);
        QTemporaryFile file;
        std::unique_ptr<PipeWriter> writer;
        QFile pipe;
        QIODevice* device = &file;
        if (stream) {
            writer.reset(new PipeWriter(content));
            QVERIFY(writer->readEnd() >= 0);
            QVERIFY(pipe.open(writer->readEnd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
            QVERIFY(pipe.isSequential());
            device = &pipe;
        } else {
            QVERIFY(file.open());
            QCOMPARE(file.write(content), qint64(size));
            QVERIFY(file.flush());
            QVERIFY(file.seek(start));
        }
        const QByteArray bytes = ::readAtMost(*device, limit);
        pipe.close();
        writer.reset();
        QCOMPARE(bytes.size(), expected);
        QVERIFY(bytes == content.mid(start, expected));
        QVERIFY2(bytes.capacity() <= expected + kMiB + 64,
                 qPrintable(QStringLiteral("a buffer of %1 bytes for %2").arg(bytes.capacity()).arg(expected)));
    }

    void readError_data()
    {
        QTest::addColumn<bool>("unbuffered");
        QTest::newRow("buffered") << false;
        QTest::newRow("unbuffered") << true;
    }

    // A read that fails after some bytes: Qt's file reader hands over those bytes and tells the error only at the
    // next read. A real file does it: this process's memory, read up to a mapped page past the end of its file.
    // Buffered, Qt's own reads of 16 KiB meet the error first; unbuffered, readAtMost's own read meets it, as it does
    // for a file whose whole size is read at once.
    void readError()
    {
        QFETCH(bool, unbuffered);
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        QTemporaryFile backing;
        QVERIFY(backing.open());
        QVERIFY(backing.resize(page));
        void* const mapped = ::mmap(nullptr, size_t(2 * page), PROT_READ, MAP_SHARED, backing.handle(), 0);
        QVERIFY(mapped != MAP_FAILED);
        QFile memory(QStringLiteral("/proc/self/mem"));
        if (!memory.open(unbuffered ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly))
            QSKIP("this process's memory cannot be read as a file here");
        QVERIFY(memory.seek(qint64(quintptr(mapped))));
        const QByteArray bytes = ::readAtMost(memory, 4 * page);
        ::munmap(mapped, size_t(2 * page));
        QCOMPARE(bytes.size(), int(page));
        QCOMPARE(memory.error(), QFileDevice::ReadError);
    }
};

QTEST_GUILESS_MAIN(TestGHBoundedRead)
#include "tst_ghboundedread.moc"
