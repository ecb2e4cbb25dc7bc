#include <QtTest>

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "jxclock.h"
#include "jxprogressthread.h"

namespace {

// Bounds a wait for something the estimator does at once; room for a busy sanitizer build.
const int kEventMs = 30000;

// The estimator's clock here: a timed wait lasts until the test lets it run out (its whole length has then passed)
// or the estimator is woken (a stop), so a test moves the estimator one step at a time and no step takes real time.
// One estimator waits at a time.
class StepClock : public JXClock
{
public:
    StepClock() { install(this); }
    ~StepClock() override { install(nullptr); }

    void sleep(qint64) override {}

    // Runs on the estimator's thread, which holds mutex.
    bool wait(QWaitCondition& condition, QMutex& mutex, qint64 milliseconds) override
    {
        {
            QMutexLocker locker(&m_lock);
            m_condition = &condition;
            m_mutex = &mutex;
            ++m_begun;
            m_changed.wakeAll();
        }
        // QWaitCondition returns only when woken: by runOut, or by whoever else wakes the estimator.
        condition.wait(&mutex);
        QMutexLocker locker(&m_lock);
        m_condition = nullptr;
        m_mutex = nullptr;
        if (m_runOut == 0)
            return true;
        --m_runOut;
        m_now += milliseconds;
        m_ranOut.push_back(milliseconds);
        return false;
    }

    qint64 now() override
    {
        QMutexLocker locker(&m_lock);
        return m_now;
    }

    // The estimator's end counts as its next move; the clock outlives it.
    void watch(QThread& estimator)
    {
        QObject::connect(&estimator, &QThread::finished, [this] {
            QMutexLocker locker(&m_lock);
            ++m_ended;
            m_changed.wakeAll();
        });
    }

    // Until the estimator waits for its step; false when it did not in time.
    bool awaitAsleep()
    {
        const QDeadlineTimer deadline(kEventMs);
        QMutexLocker locker(&m_lock);
        while (!m_condition) {
            if (!m_changed.wait(&m_lock, deadline))
                return false;
        }
        return true;
    }

    // Lets the step the estimator waits in run out; true once it has risen and waits for its next step, or has
    // ended.
    bool step(QThread& estimator)
    {
        if (!awaitAsleep())
            return false;
        QWaitCondition* condition;
        QMutex* mutex;
        int begun;
        int ended;
        {
            QMutexLocker locker(&m_lock);
            condition = m_condition;
            mutex = m_mutex;
            begun = m_begun;
            ended = m_ended;
        }
        {
            // Held by the estimator until it is inside its wait, so the wake cannot come before it.
            QMutexLocker held(mutex);
            QMutexLocker locker(&m_lock);
            ++m_runOut;
            condition->wakeAll();
        }
        const QDeadlineTimer deadline(kEventMs);
        QMutexLocker locker(&m_lock);
        while (m_begun == begun && m_ended == ended) {
            if (!m_changed.wait(&m_lock, deadline))
                return false;
        }
        if (m_ended == ended)
            return true;
        locker.unlock();
        return estimator.wait(deadline);
    }

    // The length of every wait that ran out, in order.
    std::vector<qint64> ranOut() const
    {
        QMutexLocker locker(&m_lock);
        return m_ranOut;
    }

private:
    mutable QMutex m_lock; // guards the fields below
    QWaitCondition m_changed;
    QWaitCondition* m_condition = nullptr; // the estimator's, while it waits
    QMutex* m_mutex = nullptr;
    int m_begun = 0;
    int m_ended = 0;
    int m_runOut = 0;
    qint64 m_now = 0;
    std::vector<qint64> m_ranOut;
};

// Every distinct value the estimator showed, in the order seen.
struct ProgressTrail
{
    std::vector<float> values{0.0f};

    void sample(const JXProgressThread& estimator)
    {
        const float progress = estimator.getProress();
        if (progress != values.back())
            values.push_back(progress);
    }
};

// Starts the estimator and moves it a step at a time until it ends, or for at most maxSteps; the values it showed.
ProgressTrail runSteps(StepClock& clock, JXProgressThread& estimator, int maxSteps)
{
    ProgressTrail trail;
    estimator.start();
    for (int i = 0; i < maxSteps && !estimator.isFinished(); ++i) {
        if (!clock.step(estimator))
            break;
        trail.sample(estimator);
    }
    return trail;
}

// True when every seen value after the initial 0 is one of expected, in expected's order.
bool followsInOrder(const std::vector<float>& seen, const std::vector<float>& expected)
{
    auto next = expected.begin();
    for (size_t i = 1; i < seen.size(); ++i) {
        next = std::find(next, expected.end(), seen[i]);
        if (next == expected.end())
            return false;
        ++next;
    }
    return true;
}

QByteArray describe(const std::vector<float>& values)
{
    QByteArray text;
    for (float value : values)
        text += QByteArray::number(value, 'g', 9) + ' ';
    return text;
}

} // namespace

class TestJXProgressThread : public QObject
{
    Q_OBJECT

private slots:
    void examplesRiseAndEnd();
    void pauseHoldsTheElapsedTime();
    void newEstimateKeepsTheElapsedTime();
    void setProgressIsOverwrittenAtTheNextRise();
    void unusualRates_data();
    void unusualRates();
    void stopInterruptsTheSleep();
    void destructorInterruptsTheSleep();
    void terminateLeavesTheEstimatorUsable();
};

void TestJXProgressThread::examplesRiseAndEnd()
{
    StepClock clock;
    JXProgressThread twentySeconds(20, 1);
    JXProgressThread tenSecondsInThrees(10, 3);
    clock.watch(twentySeconds);
    clock.watch(tenSecondsInThrees);

    const ProgressTrail twentyTrail = runSteps(clock, twentySeconds, 100);
    QVERIFY(twentySeconds.isFinished());
    // Every step lasted its second.
    QCOMPARE(clock.ranOut(), std::vector<qint64>(20, 1000));
    const ProgressTrail tenTrail = runSteps(clock, tenSecondsInThrees, 100);
    QVERIFY(tenSecondsInThrees.isFinished());

    // 19/20 is stored as 0.949999988, below 0.95, so that rise does not end the run: the next one does, at 1.0.
    const std::vector<float> twentyExpected{0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f, 0.5f,
                                            0.55f, 0.6f, 0.65f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f, 0.95f, 1.0f};
    QVERIFY2(followsInOrder(twentyTrail.values, twentyExpected), describe(twentyTrail.values));
    QCOMPARE(twentyTrail.values.back(), 1.0f);
    QVERIFY(twentyTrail.values.size() > 10);

    // Not limited to 1.
    const std::vector<float> tenExpected{0.3f, 0.6f, 0.9f, 1.2f};
    QVERIFY2(followsInOrder(tenTrail.values, tenExpected), describe(tenTrail.values));
    QCOMPARE(tenTrail.values.back(), 1.2f);
    QCOMPARE(clock.now(), 32000);

    // The last value stays after the end.
    QCOMPARE(tenSecondsInThrees.getProress(), 1.2f);
}

void TestJXProgressThread::pauseHoldsTheElapsedTime()
{
    StepClock clock;
    JXProgressThread estimator(4, 1);
    clock.watch(estimator);
    estimator.start();
    estimator.pause();
    QVERIFY(estimator.isPaused());

    // Two steps pass without a rise, and the thread keeps going.
    QVERIFY(clock.step(estimator));
    QVERIFY(clock.step(estimator));
    QCOMPARE(estimator.getProress(), 0.0f);
    QVERIFY(estimator.isRunning());

    // Only the steps after resuming count: 1 s of 4, where counting the paused steps too would give 0.75.
    estimator.resume();
    QVERIFY(!estimator.isPaused());
    QVERIFY(clock.step(estimator));
    const float progress = estimator.getProress();
    QVERIFY2(progress == 0.25f, QByteArray::number(progress));

    estimator.pause();
    estimator.stop(kEventMs, false);
    QVERIFY(estimator.isFinished());
}

void TestJXProgressThread::newEstimateKeepsTheElapsedTime()
{
    StepClock clock;
    JXProgressThread estimator(100, 1);
    clock.watch(estimator);
    estimator.start();
    QVERIFY(clock.step(estimator));
    QVERIFY(clock.step(estimator));
    QCOMPARE(estimator.getProress(), 0.02f);

    estimator.setEstimateTime(10);
    QCOMPARE(estimator.getProress(), 0.0f);

    // The run's elapsed time (3 s by the next rise) over the new estimate; a reset would give 0.1.
    QVERIFY(clock.step(estimator));
    const float progress = estimator.getProress();
    QVERIFY2(progress >= 0.3f, QByteArray::number(progress));
    const float tenths = progress * 10;
    QVERIFY2(std::fabs(tenths - std::round(tenths)) < 1e-4f, QByteArray::number(progress));

    estimator.stop(kEventMs, false);
    QVERIFY(estimator.isFinished());
}

void TestJXProgressThread::setProgressIsOverwrittenAtTheNextRise()
{
    StepClock clock;
    JXProgressThread estimator(100, 1);
    clock.watch(estimator);
    estimator.start();
    estimator.setProgress(0.5f);
    QCOMPARE(estimator.getProress(), 0.5f);

    QVERIFY(clock.step(estimator));
    const float progress = estimator.getProress();
    QVERIFY2(progress > 0.0f && progress < 0.1f, QByteArray::number(progress));

    estimator.stop(kEventMs, false);
    QVERIFY(estimator.isFinished());
}

void TestJXProgressThread::unusualRates_data()
{
    QTest::addColumn<int>("estimate");
    QTest::addColumn<int>("step");
    QTest::addColumn<float>("awaited");
    QTest::addColumn<bool>("endsByItself");

    const float infinity = std::numeric_limits<float>::infinity();
    QTest::newRow("estimate 0 ends at the first rise") << 0 << 1 << infinity << true;
    QTest::newRow("negative estimate runs until stopped") << -4 << 1 << -0.5f << false;
    // A step of 0 or less would spin at 0 for ever (or give 0/0 with an estimate of 0); one second is used.
    QTest::newRow("step 0") << 2 << 0 << 1.0f << true;
    QTest::newRow("negative step") << 2 << -5 << 1.0f << true;
    QTest::newRow("step 0 and estimate 0") << 0 << 0 << infinity << true;
}

void TestJXProgressThread::unusualRates()
{
    QFETCH(int, estimate);
    QFETCH(int, step);
    QFETCH(float, awaited);
    QFETCH(bool, endsByItself);

    StepClock clock;
    JXProgressThread estimator(estimate, step);
    clock.watch(estimator);
    estimator.start();
    if (endsByItself) {
        for (int i = 0; i < 10 && !estimator.isFinished(); ++i)
            QVERIFY(clock.step(estimator));
        QVERIFY(estimator.isFinished());
        const float progress = estimator.getProress();
        QVERIFY(!std::isnan(progress));
        QVERIFY2(progress == awaited, QByteArray::number(progress));
    } else {
        for (int i = 0; i < 10 && estimator.getProress() != awaited; ++i)
            QVERIFY(clock.step(estimator));
        QVERIFY2(estimator.getProress() == awaited, QByteArray::number(estimator.getProress()));
        QVERIFY(estimator.isRunning());
        estimator.stop(kEventMs, false);
        QVERIFY(estimator.isFinished());
    }
    const std::vector<qint64> ranOut = clock.ranOut();
    QVERIFY(!ranOut.empty());
    QVERIFY(std::all_of(ranOut.begin(), ranOut.end(), [](qint64 length) { return length == 1000; }));
}

// The clock lets no step run out here, so stop could only return if it cuts the sleep short.
void TestJXProgressThread::stopInterruptsTheSleep()
{
    StepClock clock;
    JXProgressThread estimator(1000, 600);
    QSignalSpy finished(&estimator, &QThread::finished);
    estimator.start();
    QVERIFY(estimator.isRunning());
    QVERIFY(clock.awaitAsleep());

    estimator.stop(kEventMs, false);
    QVERIFY(estimator.isFinished());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(estimator.getProress(), 0.0f);
}

void TestJXProgressThread::destructorInterruptsTheSleep()
{
    StepClock clock;
    auto estimator = std::make_unique<JXProgressThread>(1000, 600);
    estimator->start();
    QVERIFY(estimator->isRunning());
    QVERIFY(clock.awaitAsleep());

    QElapsedTimer elapsed;
    elapsed.start();
    estimator.reset();
    QVERIFY2(elapsed.elapsed() < kEventMs, QByteArray::number(elapsed.elapsed()));
}

// A forced end must not leave a lock taken: the estimator is read, set, restarted and stopped again afterwards.
void TestJXProgressThread::terminateLeavesTheEstimatorUsable()
{
    StepClock clock;
    JXProgressThread estimator(1000, 600);
    estimator.start();
    QVERIFY(estimator.isRunning());
    QVERIFY(clock.awaitAsleep());

    estimator.stop(0, true);
    QTRY_VERIFY_WITH_TIMEOUT(estimator.isFinished(), kEventMs);

    estimator.setProgress(0.5f);
    QCOMPARE(estimator.getProress(), 0.5f);
    estimator.pause();
    QVERIFY(estimator.isPaused());

    estimator.start();
    QCOMPARE(estimator.getProress(), 0.0f);
    QVERIFY(!estimator.isPaused());
    QVERIFY(estimator.isRunning());
    QVERIFY(clock.awaitAsleep());
    estimator.stop(kEventMs, false);
    QVERIFY(estimator.isFinished());
}

QTEST_GUILESS_MAIN(TestJXProgressThread)
#include "tst_jxprogressthread.moc"
