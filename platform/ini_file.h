#pragma once
// The settings file in the usual INI form: [Section], Key=Value lines.
// Unknown sections and keys, their order and comment lines are kept, so a
// file round-trips through a read and a write. Section and key names compare
// without case, as on the desktop. Values are bytes (the file's own text).
#include <QByteArray>
#include <QString>
#include <vector>

class IniFile {
public:
    explicit IniFile(QString path);

    const QString& FileName() const { return path_; }

    // Loads the file; a missing file is an empty one. False on a read error.
    bool Load();
    // Replaces the file atomically. False (with the reason) when it fails.
    bool Save(QString* error = nullptr) const;

    bool ValueExists(const QByteArray& section, const QByteArray& key) const;
    QByteArray ReadString(const QByteArray& section, const QByteArray& key,
                          const QByteArray& def) const;
    // The whole value must be an integer (decimal, or hexadecimal after "$"
    // or "0x"); otherwise the default.
    int ReadInteger(const QByteArray& section, const QByteArray& key, int def) const;
    bool ReadBool(const QByteArray& section, const QByteArray& key, bool def) const;
    // Decimal text with a full stop or a comma as the decimal mark, in any
    // locale; anything else gives the default.
    double ReadFloat(const QByteArray& section, const QByteArray& key, double def) const;

    void WriteString(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    void WriteInteger(const QByteArray& section, const QByteArray& key, int value);
    void WriteBool(const QByteArray& section, const QByteArray& key, bool value);
    void WriteFloat(const QByteArray& section, const QByteArray& key, double value);
    // A 32-bit float in its shortest exact text (0.3 stays "0.3").
    void WriteSingle(const QByteArray& section, const QByteArray& key, float value);
    void DeleteKey(const QByteArray& section, const QByteArray& key);

    // The whole text as it would be saved.
    QByteArray ToText() const;
    void FromText(const QByteArray& text);

private:
    struct Line {
        QByteArray raw;     // the line as read (for comments and blanks)
        QByteArray key;     // empty for a line that is not Key=Value
        QByteArray value;
    };
    struct Section {
        QByteArray name;    // empty for lines before the first section
        std::vector<Line> lines;
    };
    const Line* find(const QByteArray& section, const QByteArray& key) const;
    Section& sectionFor(const QByteArray& section);

    QString path_;
    std::vector<Section> sections_;
};
