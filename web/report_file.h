#pragma once
// A file that a report run drops into a mailbox folder (a report mail or
// page, the access-URL mail), written in text mode: every line ends in
// CR LF (a line feed alone gets its CR; one that has it keeps it). It is created at once, so that a folder where it cannot be made is
// known before anything is written, and it replaces a file of its name only
// when it is complete: the local POP3 server and the HTTP server never meet
// half of one, and a failed write leaves nothing behind.
#include <QByteArray>
#include <QSaveFile>

#include <memory>

class ReportFile {
public:
    // False when the file cannot be created there.
    bool Create(const QByteArray& path);
    bool IsOpen() const { return file_ != nullptr; }
    const QByteArray& Path() const { return path_; }
    // Adds text; each line ends in CR LF.
    void Write(const QByteArray& text);
    // Puts the file in place under its name. False when it could not be
    // written whole (nothing is left then).
    bool Commit();
    // Drops what was written and deletes a file of the same name.
    void Remove();

private:
    QByteArray path_;
    std::unique_ptr<QSaveFile> file_;
};

// Text as text mode writes it: a line feed without CR before it gets one.
QByteArray TextModeBytes(const QByteArray& text);
