// libFuzzer entry point: FuzzPop3Server (fuzz_targets.h); a broken invariant aborts.
#include "fuzz_targets.h"

#include "../../support/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return AbortWhenBroken(FuzzPop3Server(data, size));
}
