// libFuzzer entry point (built with clang only).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzHttpRequest(data, size);
    return 0;
}
