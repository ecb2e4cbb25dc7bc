#ifndef JXWARNINGCOUNT_H
#define JXWARNINGCOUNT_H

#include <QAtomicInt>
#include <QtGlobal>

// Warnings and worse, counted while an object of this class lives and printed nowhere: a test checks with it that a
// failure gave its reason. One at a time.
class JXWarningCount
{
public:
    JXWarningCount()
    {
        s_count = 0;
        m_previous = qInstallMessageHandler(&JXWarningCount::count);
    }
    ~JXWarningCount() { stop(); }
    JXWarningCount(const JXWarningCount&) = delete;
    JXWarningCount& operator=(const JXWarningCount&) = delete;

    // Ends the counting early; the count stays.
    void stop()
    {
        if (!m_stopped)
            qInstallMessageHandler(m_previous);
        m_stopped = true;
    }
    int warnings() const { return s_count.loadAcquire(); }

private:
    static void count(QtMsgType type, const QMessageLogContext&, const QString&)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_count.fetchAndAddOrdered(1);
    }

    static inline QAtomicInt s_count;
    QtMessageHandler m_previous = nullptr;
    bool m_stopped = false;
};

#endif
