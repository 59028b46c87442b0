#pragma once
// The life of the program from the first step at start to the last at exit.
#include <QString>
#include <QStringList>

class SingleInstance;

// The single-instance signal ("SHOWTARNOCKWINDOW"), held by the first
// instance until the end.
extern SingleInstance* ShowWindowEvent;
constexpr const char* kShowWindowEventName = "SHOWTARNOCKWINDOW";

// "/auto" anywhere in the command line (case-sensitive, also inside a longer
// argument) starts with the window hidden.
bool CommandLineHasAuto(const QStringList& arguments);

// Runs the whole program; returns the exit code.
int RunTarnock(int argc, char** argv);
