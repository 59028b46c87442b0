#pragma once
// Qt needs an application object before sockets, timers or widgets work.
// Widget tests make a QApplication themselves before calling these.
#include <functional>

// Makes a QCoreApplication when none exists yet.
void EnsureCoreApplication();

// A wait's bound, only there to fail a hang: stretched in the sanitizer
// build, whose instrumented code runs several times slower.
int ScaledWaitMs(int timeoutMs);

// Pumps events until the condition holds or the time runs out; true when it held.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// The same, blocked in an event loop: the condition is looked at each time
// the loop has handled what was pending and is about to wait, so nothing is
// spent sleeping or spinning (what the benchmarks measure with).
bool WaitInEventLoop(const std::function<bool()>& condition, int timeoutMs = 5000);
