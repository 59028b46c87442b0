/*
 * Counts forks in each child through a pthread_atfork child handler, registered once on the first
 * call.
 */
#include "platform/fork_generation.h"

#include <atomic>
#include <mutex>

#include <pthread.h>

namespace {
std::atomic<unsigned> g_forks{0};
} // namespace

unsigned ForkGeneration()
{
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { ++g_forks; }); });
    return g_forks.load(std::memory_order_relaxed);
}
