#pragma once
// The number of files the process may hold open. The usual soft limit of
// 1,024 is far below what the system grants a process (the hard limit);
// every connection, the event loop's own wake-up pipe and every cache file
// being written need one, so the program takes all it may at start.

// Raises the soft limit of open files to the hard limit; false when the
// limit could not be read or set. The soft limit afterwards goes to *soft
// when given.
bool RaiseOpenFilesLimit(unsigned long long* soft = nullptr);
