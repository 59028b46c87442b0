#pragma once
// For a test that moves time: the tick stands still while this lives, so
// only the test moves it and a limit is met exactly, however long the
// machine takes between two steps.
#include "platform/clock.h"

class FrozenTick {
public:
    FrozenTick() { Clock::freezeTickForTest(true); }
    ~FrozenTick() { Clock::freezeTickForTest(false); }
    FrozenTick(const FrozenTick&) = delete;
    FrozenTick& operator=(const FrozenTick&) = delete;
};
