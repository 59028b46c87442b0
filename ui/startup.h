#pragma once
// The life of the program from the first step at start to the last at exit.
#include <QString>
#include <QStringList>

#include <functional>

class SingleInstance;

// The single-instance signal ("SHOWTARNOCKWINDOW"), held by the first
// instance until the end.
extern SingleInstance* ShowWindowEvent;
constexpr const char* kShowWindowEventName = "SHOWTARNOCKWINDOW";

// "/auto" anywhere in the command line (case-sensitive, also inside a longer
// argument) starts with the window hidden.
bool CommandLineHasAuto(const QStringList& arguments);

class TPOP3ServerFilterForm;

// Runs the whole program; returns the exit code.
int RunTarnock(int argc, char** argv);

// Makes the application object and runs body while it lives. An exception
// that escapes body is shown (on the terminal, and in a message box where
// there is a screen for one) before the application object goes, and the
// result is then 0, the designed exit code. Otherwise body's result.
int RunWithApplication(int argc, char** argv, const std::function<int()>& body);

// The line a start from a terminal prints once the window is up: where the
// local POP3 server listens (or why it does not), the same of the workgroup
// HTTP server when it runs or could not start, the program folder and the settings file.
QByteArray ReadyLine(const TPOP3ServerFilterForm& form);
// The line printed when the program ends.
QByteArray StoppedLine();
