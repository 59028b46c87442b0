#pragma once
// A forked child shares what its parent held at the fork (a change queue,
// a thread's unfinished work), but not the threads that were doing it:
// what one side reads or finishes, the other never sees. A holder of such
// state notes the generation when it starts it and, finding another one
// later, starts anew.

// Forks between the process that first asked and this one (counted in each
// child as it starts). Ask once before any fork that matters.
unsigned ForkGeneration();
