#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "device/flash/jxsparebuffer.h"
#include "jxtestasan.h"

// The buffers clients hand on to the next: one is only ever handed to one taker, never while another array shares
// it, always of exactly the room asked for, and a copy held never shares the bytes it was made from.
class TestJXSpareBuffer : public QObject
{
    Q_OBJECT

    static QByteArray filled(int size, char byte)
    {
        QByteArray bytes;
        bytes.reserve(size);
        bytes.fill(byte, size);
        return bytes;
    }

private slots:
    // What a take hands over: the kept buffer of just the room asked for, empty; another room gets a new one.
    void takeHandsOverAKeptBufferOfTheRoomAskedFor()
    {
        JXSpareBuffer spare(2);
        QByteArray one = filled(4096, 'a');
        const char* kept = one.constData();
        spare.give(one);
        QVERIFY(one.isEmpty());
        QCOMPARE(one.capacity(), 0);

        // A larger buffer would let a read past the bytes go unnoticed.
        QByteArray other = spare.take(4095);
        QVERIFY(other.constData() != kept);
        QCOMPARE(other.capacity(), 4095);

        QByteArray again = spare.take(4096);
        QCOMPARE(again.constData(), kept);
        QVERIFY(again.isEmpty());
        QCOMPARE(again.capacity(), 4096);
        again.append(QByteArray(4096, 'b'));
        QCOMPARE(again.constData(), kept); // the room stays while it is filled

        // Taken once, it is gone from the spares.
        QVERIFY(spare.take(4096).constData() != kept);
    }

    // A buffer another array still shares stays with both, as it was.
    void sharedBufferIsNotKept()
    {
        JXSpareBuffer spare(2);
        QByteArray bytes = filled(4096, 'a');
        const QByteArray sharer = bytes;
        spare.give(bytes);
        QCOMPARE(bytes, QByteArray(4096, 'a'));
        QCOMPARE(bytes.constData(), sharer.constData());
        QVERIFY(spare.take(4096).constData() != bytes.constData());
    }

    // Past its number of buffers the oldest kept makes room.
    void oldestMakesRoom()
    {
        JXSpareBuffer spare(2);
        QByteArray first = filled(1000, '1');
        QByteArray second = filled(2000, '2');
        QByteArray third = filled(3000, '3');
        const char* secondData = second.constData();
        const char* thirdData = third.constData();
        spare.give(first);
        spare.give(second);
        spare.give(third);
        QCOMPARE(spare.take(1000).capacity(), 1000);
        QCOMPARE(spare.take(2000).constData(), secondData);
        QCOMPARE(spare.take(3000).constData(), thirdData);
    }

    // hold makes a copy of its own, its earlier buffer kept; drop empties and keeps.
    void holdCopiesAndDropKeeps()
    {
        JXSpareBuffer spare(3);
        const QByteArray source = filled(8192, 's');
        QByteArray held = filled(8192, 'h');
        const char* earlier = held.constData();
        spare.hold(held, source);
        QCOMPARE(held, source);
        QVERIFY(held.constData() != source.constData());
        QVERIFY(held.isDetached());
        held[0] = 'x';
        QCOMPARE(source.at(0), 's');
        QCOMPARE(spare.take(8192).constData(), earlier);

        const char* copy = held.constData();
        spare.drop(held);
        QVERIFY(held.isEmpty());
        QCOMPARE(spare.take(8192).constData(), copy);

        // A held array that shares its bytes is let go of, not kept, and the copy is new.
        QByteArray shared = source;
        spare.hold(shared, source);
        QVERIFY(shared.constData() != source.constData());
        QCOMPARE(shared, source);
        QVERIFY(spare.take(8192).constData() != source.constData());

        // Held as a copy of itself, it keeps its bytes.
        spare.hold(shared, shared);
        QCOMPARE(shared, source);
    }

    // A pointer left into a kept buffer still faults under the sanitizer; a taken one is usable to its room. The slot
    // is there in every build: moc knows no __has_feature, and a slot inside the check would never run.
    void keptBufferIsPoisoned()
    {
#ifndef JX_TEST_ASAN
        QSKIP("only a build with AddressSanitizer poisons a kept buffer");
#else
        JXSpareBuffer spare(1);
        QByteArray bytes = filled(4096, 'a');
        const char* kept = bytes.constData();
        spare.give(bytes);
        QVERIFY(__asan_address_is_poisoned(kept));
        QVERIFY(__asan_address_is_poisoned(kept + 4095));
        QByteArray again = spare.take(4096);
        QCOMPARE(again.constData(), kept);
        QCOMPARE(__asan_region_is_poisoned(const_cast<char*>(kept), 4096), nullptr);
        // One more than its number lets go of the oldest, which is freed as any other buffer.
        QByteArray next = filled(100, 'n');
        spare.give(again);
        spare.give(next);
        QVERIFY(spare.take(4096).constData() != kept);
#endif
    }

    // Clients on two threads take and give at once: no buffer is ever in two takers' hands.
    void twoThreadsNeverShareABuffer()
    {
        JXSpareBuffer spare(3);
        std::atomic<bool> clash{false};
        const auto client = [&](char mark) {
            for (int round = 0; round < 2000; ++round) {
                QByteArray bytes = spare.take(16384);
                bytes.fill(mark, 16384);
                for (int i = 0; i < 16384; i += 1024) {
                    if (bytes.at(i) != mark)
                        clash = true;
                }
                spare.give(bytes);
            }
        };
        std::vector<std::thread> threads;
        threads.emplace_back(client, 'a');
        threads.emplace_back(client, 'b');
        for (std::thread& thread : threads)
            thread.join();
        QVERIFY(!clash);
    }
};

QTEST_APPLESS_MAIN(TestJXSpareBuffer)
#include "tst_jxsparebuffer.moc"
