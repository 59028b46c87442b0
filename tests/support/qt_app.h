#pragma once
// Qt needs an application object before sockets, timers or widgets work.
// Widget tests make a QApplication themselves before calling these.
#include <functional>

// Makes a QCoreApplication when none exists yet.
void EnsureCoreApplication();

// Pumps events until the condition holds or the time runs out; true when it held.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
