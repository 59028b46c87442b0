#pragma once
// "Beside the program": the folder of the executable, overridable for tests.
#include <QString>

namespace ProgramPaths {

// The program's folder with a trailing "/".
QString ProgramFolder();
void SetProgramFolderForTest(const QString& folder);

// The program file's name without folder (TarnockS).
QString ProgramName();

// The settings file: the program's name with the extension "ini", beside it.
QString SettingsFilePath();

// A folder path with exactly one trailing "/".
QString WithTrailingSlash(const QString& path);

} // namespace ProgramPaths
