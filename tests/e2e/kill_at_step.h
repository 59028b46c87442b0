#pragma once
// A crash at a chosen step, for the tests that prove a kill at any moment
// loses nothing: once a process watches a folder, every change it makes to
// the files below it (the state attribute written or removed, a file renamed
// or removed) counts as one step and is named in a log file, and right
// before the chosen step the process kills itself with SIGKILL. What the
// files then hold is what a crash at that moment leaves.
//
// The test program gets the counting by linking kill_at_step.cpp: it holds the
// program's own setxattr, removexattr, rename and unlink, which count and
// then call the C library's. A process that watches nothing only passes the
// calls on.
#include <QByteArray>
#include <QList>

#include <functional>

namespace kill_at_step {

// Counts the steps below folder (a path prefix) into logPath, and kills the
// process right before step n (1 is the first; 0 never).
void Watch(const QByteArray& folder, const QByteArray& logPath, int n);

// The steps named in a log file, in order.
QList<QByteArray> ReadSteps(const QByteArray& logPath);

struct ChildRun {
    bool killed = false;   // by the step
    int exitCode = -1;     // when it ended by itself
};

// Threads of this process: a fork copies only the calling one.
int ThreadCount();

// Runs work in a child process forked from this one (it starts from this
// process's state, its sockets and windows included), watching folder and
// killed before step n. work's result is the child's exit code (0 when it
// went well). The child has only the calling thread: a test forks so only
// while no other thread runs (ThreadCount() 1).
ChildRun RunInChild(const QByteArray& folder, const QByteArray& logPath, int n, const std::function<int()>& work);

} // namespace kill_at_step
