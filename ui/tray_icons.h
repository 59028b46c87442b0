#pragma once
// The program's pictures for the notification area, drawn in code:
// "MAINICON1" (running) and "MAINICON2" (activity or new mail).
#include <QIcon>

QIcon ProgramIcon(const char* name);
