#pragma once
// A file written with one call, as the cache writes its files (owner only),
// so that each write is one change the kernel reports.
#include <gtest/gtest.h>

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

inline QByteArray WriteWholeFile(const QByteArray& path, const QByteArray& text, int flags = O_TRUNC)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | flags, 0600);
    EXPECT_GE(fd, 0) << path.constData();
    EXPECT_EQ(::write(fd, text.constData(), text.size()), text.size());
    ::close(fd);
    return path;
}
