// Lets a test program answer statx as a kernel before 6.8 does: with JX_STATX_NO_UNIQUE_MOUNT_ID set, a request for
// the mount's number that is never given again is made without it, so that the plain number, which the next mount
// at the same place may get, comes back instead. The program is linked with --wrap=statx.

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif

extern "C" int __real_statx(int folder, const char* path, int flags, unsigned int mask, struct statx* info);

extern "C" int __wrap_statx(int folder, const char* path, int flags, unsigned int mask, struct statx* info)
{
    static const bool withoutUnique = std::getenv("JX_STATX_NO_UNIQUE_MOUNT_ID") != nullptr;
    if (withoutUnique)
        mask &= ~STATX_MNT_ID_UNIQUE;
    const int result = __real_statx(folder, path, flags, mask, info);
    // A kernel that has the unique number may answer it unasked; an older one never does.
    if (result == 0 && withoutUnique)
        info->stx_mask &= ~STATX_MNT_ID_UNIQUE;
    return result;
}
