#include "python/acquiregil.h"

#include <QRecursiveMutex>
#include <QThread>

#include "jxlog.h"

QRecursiveMutex* AcquireGIL::interpreterLock()
{
    // Never destroyed: a recursive mutex frees its state with its end, and an action still running as the program
    // ends may take it.
    static auto* const lock = new QRecursiveMutex;
    return lock;
}

AcquireGIL::AcquireGIL(bool acquire) : m_acquired(acquire)
{
    if (!m_acquired)
        return;
    JX_DEBUG << QThread::currentThreadId() << "acquiring GIL";
    interpreterLock()->lock();
}

AcquireGIL::~AcquireGIL()
{
    if (!m_acquired)
        return;
    JX_DEBUG << QThread::currentThreadId() << "release GIL";
    interpreterLock()->unlock();
}
