#include "platform/program_paths.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString g_folderOverride;
}

namespace ProgramPaths {

QString WithTrailingSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString ProgramFolder()
{
    if (!g_folderOverride.isEmpty())
        return g_folderOverride;
    // Start-up work before the application object exists (the text library,
    // the plug-ins) asks the system for the executable.
    if (!QCoreApplication::instance())
        return WithTrailingSlash(QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath());
    return WithTrailingSlash(QCoreApplication::applicationDirPath());
}

void SetProgramFolderForTest(const QString& folder)
{
    g_folderOverride = folder.isEmpty() ? QString() : WithTrailingSlash(folder);
}

QString ProgramName()
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return name.isEmpty() ? QStringLiteral("TarnockS") : name;
}

QString SettingsFilePath()
{
    return ProgramFolder() + QStringLiteral("TarnockS.ini");
}

} // namespace ProgramPaths
