// libFuzzer entry point: FuzzHeaderIntake (fuzz_targets.h); a broken invariant aborts.
#include "fuzz_targets.h"

#include "../../support/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return AbortWhenBroken(FuzzHeaderIntake(data, size));
}

// AddressSanitizer keeps freed memory from reuse for a while (256 MB by
// default) to catch a use after free. Over a run of streams up to 2 MB long
// that held 1.5 to 2 GB resident while the live heap stayed near 40 MB, and
// the run stopped at libFuzzer's 2 GB limit; with 32 MB a use of what was
// freed lately is still caught. ASAN_OPTIONS set by hand wins.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}
