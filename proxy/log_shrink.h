#pragma once
// How many of a log pane's oldest lines go before the next line is appended:
// above 1000 lines the older half goes, so the cost is paid once per 500
// lines at most.
constexpr int kLogShrinkBound = 1000;

// Whatever auto-shrink says, a pane keeps at most this many lines (the oldest
// go first) and a line at most this many bytes (the rest is replaced by a
// note of its length): a chatty or hostile server cannot make the panes grow
// without end. Both panes together stay within some 50 MB.
constexpr int kLogPaneMaxLines = 10000;
constexpr int kLogLineMaxBytes = 1024;

constexpr int LogLinesToDrop(int linesHeld, bool autoShrink)
{
    return (autoShrink && linesHeld > kLogShrinkBound) ? linesHeld / 2 : 0;
}

// A line of level `level` shows in a pane of level `paneLevel` when it is not above it.
constexpr bool LogLevelShows(int level, int paneLevel)
{
    return level <= paneLevel;
}
