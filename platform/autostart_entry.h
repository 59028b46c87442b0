#pragma once
// Starting with the desktop session: the desktop's autostart entry
// $XDG_CONFIG_HOME/autostart/TarnockS.desktop, whose Exec line starts the
// program with "/auto". Exec lines are quoted by the Desktop Entry rules.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One Exec argument quoted for a desktop entry's Exec key: in double quotes
// with " ` $ \ escaped, and % doubled (a field code must never come of it).
QByteArray QuoteExecArgument(const QByteArray& argument);
// The Exec line's text as the entry file holds it (a string value: \ \n \t
// \r escaped).
QByteArray EscapeDesktopString(const QByteArray& value);
// The reverse of both: the arguments of an Exec value as read from the file,
// or nullopt when its quoting is broken. %% gives %; other field codes are
// kept as they stand.
std::optional<QList<QByteArray>> ParseExecLine(const QByteArray& fileValue);

// The entry's path, from $XDG_CONFIG_HOME (default ~/.config).
QString AutostartEntryPath();
// Writes the entry for the program file (its folder is made when missing);
// false with the reason when it could not be written.
bool WriteAutostartEntry(const QString& programPath, QString* error = nullptr);
// Removes our entry alone; true when none is left.
bool DeleteAutostartEntry(QString* error = nullptr);
// The arguments of the entry's Exec line, when the entry exists, is not
// hidden and has one that parses.
std::optional<QList<QByteArray>> ReadAutostartEntry();
// The autostart value is present: the entry exists with an Exec line.
bool AutostartEntryPresent();
