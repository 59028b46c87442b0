/*
 * Writes, reads and removes the desktop autostart entry under the XDG config folder. The Exec
 * value is built in two layers: QuoteExecArgument quotes the program path as one Exec argument,
 * then EscapeDesktopString escapes the whole line as a string value. Reading undoes them in
 * reverse: readEntry collects the key-value pairs of the [Desktop Entry] group, and ParseExecLine
 * removes the string escapes before splitting the arguments and undoing their quoting and doubled
 * percent signs.
 */
#include "platform/autostart_entry.h"

#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QByteArray kGroup = "[Desktop Entry]";

QString configHome()
{
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // An empty or relative XDG_CONFIG_HOME is ignored: "conf" gives ~/.config just as an unset
    // variable does.
    return base.isEmpty() || QDir::isRelativePath(base) ? QDir::homePath() + QStringLiteral("/.config") : base;
}

QByteArray unescapeDesktopString(const QByteArray& value)
{
    QByteArray out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash at the very end is copied as it stands, like any other character.
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        switch (const char e = value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown escape such as \q keeps both characters rather than dropping the backslash.
        default: out += '\\'; out += e; break;
        }
    }
    return out;
}

QByteArray undoPercent(const QByteArray& arg)
{
    QByteArray out;
    for (qsizetype i = 0; i < arg.size(); ++i) {
        out += arg[i];
        // Only a pair collapses: "a%%b" gives "a%b", while a single % such as %f stays as written.
        if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%')
            ++i;
    }
    return out;
}

// The keys of the entry's main group, as the file holds them.
std::optional<QList<std::pair<QByteArray, QByteArray>>> readEntry()
{
    QFile f(AutostartEntryPath());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<std::pair<QByteArray, QByteArray>> keys;
    bool inGroup = false;
    // Keys outside [Desktop Entry] and comment lines are skipped; a key written twice appears
    // twice, in file order.
    for (QByteArray line : f.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray t = line.trimmed();
        if (t.startsWith('[')) {
            inGroup = t == kGroup;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inGroup || t.startsWith('#') || eq <= 0)
            continue;
        keys.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return keys;
}

} // namespace

QByteArray QuoteExecArgument(const QByteArray& argument)
{
    QByteArray out = "\"";
    // Example: /opt/a$b%c becomes "/opt/a\$b%%c".
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
        if (c == '%')
            out += '%';
    }
    return out + '"';
}

QByteArray EscapeDesktopString(const QByteArray& value)
{
    QByteArray out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    // A leading blank would be taken for the blank after "=".
    if (out.startsWith(' '))
        out.replace(0, 1, "\\s");
    return out;
}

std::optional<QList<QByteArray>> ParseExecLine(const QByteArray& fileValue)
{
    const QByteArray line = unescapeDesktopString(fileValue);
    QList<QByteArray> args;
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        QByteArray arg;
        if (line[i] == '"') {
            bool closed = false;
            for (++i; i < line.size(); ++i) {
                const char c = line[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Inside quotes a backslash escapes only " ` $ or \; before anything else it is
                // kept as an ordinary character.
                if (c == '\\' && i + 1 < line.size()) {
                    const char e = line[i + 1];
                    if (e == '"' || e == '`' || e == '$' || e == '\\') {
                        arg += e;
                        ++i;
                        continue;
                    }
                }
                arg += c;
            }
            // The closing quote ends the argument.
            if (!closed || (i < line.size() && line[i] != ' '))
                return std::nullopt;
        } else {
            while (i < line.size() && line[i] != ' ')
                arg += line[i++];
        }
        // Percent undoing runs on each argument after splitting, so a quoted "%%" and a bare %%
        // both give %.
        args << undoPercent(arg);
    }
    // An empty or all-blank Exec value counts as broken.
    if (args.isEmpty())
        return std::nullopt;
    return args;
}

QString AutostartEntryPath()
{
    return configHome() + QStringLiteral("/autostart/TarnockS.desktop");
}

bool WriteAutostartEntry(const QString& programPath, QString* error)
{
    const QString path = AutostartEntryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    // The path is quoted as one argument and /auto follows unquoted: /usr/bin/x gives "/usr/bin/x"
    // /auto, which ParseExecLine reads back as two arguments.
    const QByteArray exec = QuoteExecArgument(QFile::encodeName(programPath)) + " /auto";
    const QByteArray text = kGroup + "\n"
        "Type=Application\n"
        "Name=Tarnock\n"
        "Comment=POP3 spam filter\n"
        "Exec=" + EscapeDesktopString(exec) + "\n"
        "Terminal=false\n";
    return WriteFileAtomically(path, text, error);
}

bool DeleteAutostartEntry(QString* error)
{
    QFile f(AutostartEntryPath());
    // A missing file counts as success, so deleting twice returns true both times.
    if (!f.exists() || f.remove())
        return true;
    if (error)
        *error = f.errorString();
    return false;
}

std::optional<QList<QByteArray>> ReadAutostartEntry()
{
    const auto keys = readEntry();
    if (!keys)
        return std::nullopt;
    std::optional<QList<QByteArray>> exec;
    for (const auto& [key, value] : *keys) {
        // Hidden=true wins wherever it stands in the group; otherwise the last Exec line decides,
        // and one that fails to parse gives nullopt even after an earlier one parsed.
        if (key == "Hidden" && value == "true")
            return std::nullopt;  // an entry the desktop treats as deleted
        if (key == "Exec")
            exec = ParseExecLine(value);
    }
    return exec;
}

bool AutostartEntryPresent()
{
    // A hidden entry, or one whose Exec line is broken, counts as absent.
    return ReadAutostartEntry().has_value();
}
