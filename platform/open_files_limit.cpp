#include "platform/open_files_limit.h"

#include <sys/resource.h>

bool RaiseOpenFilesLimit(unsigned long long* soft)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    bool ok = true;
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ok = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        if (!ok)
            ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (soft)
        *soft = static_cast<unsigned long long>(limit.rlim_cur);
    return ok;
}
