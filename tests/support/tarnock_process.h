#pragma once
// The program TarnockS as the end-to-end tests run it: from a program folder
// of its own (the caller copies the program there and writes its settings),
// offscreen, with its servers on loopback and its single-instance socket in
// a runtime folder of the test; stopped by its process id at the end.
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts folder/TarnockS; false when it could not be started. A launcher
// (a program and its arguments) starts it instead, with the program's path
// as its last argument; it must end by executing it, so that the process id
// stays the program's.
bool StartTarnockProcess(QProcess& program, const QString& folder, const QString& runtime,
                         const QStringList& launcher = {});
// Ends it as the desktop would (SIGTERM), and kills it when it does not go.
void StopTarnockProcess(QProcess& program);
