#pragma once
// What a libFuzzer entry point does with its target's answer: a broken
// invariant (a non-empty text) is printed and aborts, so the fuzzer keeps
// the input.
#include <cstdio>
#include <cstdlib>
#include <string>

inline int AbortWhenBroken(const std::string& wrong)
{
    if (!wrong.empty()) {
        std::fprintf(stderr, "%s\n", wrong.c_str());
        std::abort();
    }
    return 0;
}
