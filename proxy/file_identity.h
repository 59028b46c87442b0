#pragma once
// Which file a program part was loaded from, for what is kept across starts:
// a file built or installed anew is another, though its path stays.
#include <QByteArray>

// The path and the file as stat() sees it now (device, inode, size,
// modification time); empty when it cannot be looked at.
QByteArray FileIdentity(const QByteArray& path);

// The running program's file, looked at once, and the Qt it runs with.
QByteArray ProgramFileIdentity();
