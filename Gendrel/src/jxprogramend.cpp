#include "jxprogramend.h"

#include <QMutex>

#include <atomic>

#include <unistd.h>

namespace {

// Trivially destroyed: read after the statics have ended.
std::atomic<bool> s_letGo{false};
std::atomic<int> s_stopped{0};
thread_local bool t_endsTheProgram = false;

} // namespace

void JXProgramEnd::beginOnThisThread()
{
    t_endsTheProgram = true;
}

void JXProgramEnd::letGo()
{
    s_letGo.store(true);
}

void JXProgramEnd::stopIfLetGo(QMutex* held)
{
    if (!s_letGo.load() || t_endsTheProgram)
        return;
    if (held)
        held->unlock();
    s_stopped.fetch_add(1);
    // Nothing here may use what the statics' end takes, the log included.
    for (;;)
        ::pause();
}

int JXProgramEnd::stoppedThreads()
{
    return s_stopped.load();
}
