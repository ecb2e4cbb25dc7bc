#include <QtTest>

#include "jxapplicationsetup.h"

namespace {

// What the application below allocated, its address turned so that no scan of memory takes it for a pointer: the
// leak check sees the block as leaked until the test frees it.
quintptr s_turned = 0;
const quintptr kTurn = ~quintptr(0);

// Allocates far below the frames the test runs in later, so that no stale copy of the address lies where the leak
// check scans the stack.
Q_NEVER_INLINE void allocateDeep(int depth)
{
    volatile char pad[4096];
    pad[0] = 0;
    if (depth > 0)
        allocateDeep(depth - 1);
    else
        s_turned = quintptr(new char[64]) ^ kTurn;
    pad[0] = char(pad[0] + 1); // after the call: no loop made of the recursion
}

// An application of our own whose constructor allocates, as the updater's does.
class AllocatingApplication : public JX_TEST_APPLICATION
{
public:
    AllocatingApplication(int& argc, char** argv) : JX_TEST_APPLICATION(argc, argv) { allocateDeep(64); }
};

} // namespace

class TestJXApplicationSetUp : public QObject
{
    Q_OBJECT

private slots:
    // What the constructor of an application of ours allocates is checked. What Qt's platform made beneath it is
    // not: this program's end, checked as every test's is, says so.
    void ownConstructorChecked()
    {
#ifndef JX_LEAK_CHECKED
        QSKIP("the leak check runs under the sanitizers only");
#else
        qInfo("a leak report of 64 bytes follows: the block this test left unfreed");
        QVERIFY(__lsan_do_recoverable_leak_check() != 0);
        delete[] reinterpret_cast<char*>(s_turned ^ kTurn);
        s_turned = 0;
        QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
#endif
    }
};

JX_OFFSCREEN_TEST_MAIN_WITH(TestJXApplicationSetUp, AllocatingApplication)

#include "tst_jxapplicationsetup.moc"
