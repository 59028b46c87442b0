/*
 * These tests check a file's state bits as kept in one extended attribute, named
 * kAttributesXattrName, in decimal text. Only bits 1, 2 and 32 are kept; setting zero removes the
 * attribute; the file mode is never changed; failures come back as errno values; and paths are raw
 * bytes. FileDateTimeTest drives the conversion of seconds since the epoch into local days under
 * pinned time zones. Each case builds its files with makeFile and reads the stored value directly
 * through rawValue, bypassing FileGetAttr.
 */
#include "platform/file_attributes.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Every case works on real files in a private folder under /tmp: the state
// bits live in extended attributes, so a file system without them must fail
// loudly rather than pass on nothing.
class FileAttributesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The root is kept as bytes so that names which are not UTF-8 can be appended, as in
        // PathsAreBytes.
        root_ = QFile::encodeName(dir_.path()) + '/';
        const QByteArray probe = makeFile("probe");
        // The probe uses its own attribute name, so it never touches the one under test.
        if (::setxattr(probe.constData(), "user.tarnock.probe", "1", 1, 0) != 0) {
            const int e = errno;
            FAIL() << "the file system of " << root_.constData()
                   << " refuses user extended attributes (" << std::strerror(e)
                   << "); run the tests on ext4, xfs, btrfs or a current tmpfs";
        }
    }

    QByteArray makeFile(const QByteArray& name)
    {
        const QByteArray path = root_ + name;
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        // EXPECT is used rather than ASSERT because the helper returns a value. The path is still
        // returned on failure, and the calls that follow then fail on it.
        EXPECT_GE(fd, 0) << "cannot create " << path.constData();
        if (fd >= 0)
            ::close(fd);
        return path;
    }

    // Reads the stored text without FileGetAttr. The error is 0 on success and otherwise
    // getxattr's errno, which is ENODATA when the attribute is absent.
    static QByteArray rawValue(const QByteArray& path, int* error)
    {
        char buf[64];
        const ssize_t n = ::getxattr(path.constData(), kAttributesXattrName, buf, sizeof buf);
        *error = n < 0 ? errno : 0;
        return n < 0 ? QByteArray() : QByteArray(buf, n);
    }

    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/tarnock-fileattr-XXXXXX")};
    QByteArray root_;
};

TEST_F(FileAttributesTest, NewFileHasNone)
{
    const QByteArray path = makeFile("new.txt");
    int error = -1;
    // A missing attribute reads as no bits with no error, while the attribute itself is absent
    // (checked through the raw read just below).
    EXPECT_EQ(FileGetAttr(path, &error), 0);
    EXPECT_EQ(error, 0);
    int raw = 0;
    rawValue(path, &raw);
    EXPECT_EQ(raw, ENODATA);
}

TEST_F(FileAttributesTest, SetReadAndClearAsDecimalText)
{
    struct Case {
        const char* name;
        int set;
        int read;          // what comes back
        const char* text;  // what the extended attribute holds; nullptr = absent
    };
    const Case cases[] = {
        {"read-only", faReadOnly, 1, "1"},
        {"hidden", faHidden, 2, "2"},
        {"archive", faArchive, 32, "32"},
        {"all three", faReadOnly | faHidden | faArchive, 35, "35"},
        {"other bits dropped", 0x10 | 0x04 | faArchive | 0x80, 32, "32"},
        {"only other bits is none", 0x10 | 0x80, 0, nullptr},
        {"none removes", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = makeFile(QByteArray("f-") + c.name);
        // Storing a value first means each case overwrites something, so the zero cases prove
        // removal rather than "never written".
        ASSERT_EQ(FileSetAttr(path, faHidden), 0);  // something there before
        struct stat before;
        ASSERT_EQ(::stat(path.constData(), &before), 0);

        // Example: 0x10|0x04|32|0x80 is stored as "32", because only 1, 2 and 32 survive the mask;
        // a mask leaving zero removes the attribute just as 0 does.
        EXPECT_EQ(FileSetAttr(path, c.set), 0);
        int error = -1;
        EXPECT_EQ(FileGetAttr(path, &error), c.read);
        EXPECT_EQ(error, 0);
        int raw = 0;
        const QByteArray text = rawValue(path, &raw);
        if (c.text) {
            EXPECT_EQ(raw, 0);
            EXPECT_EQ(text, QByteArray(c.text));
        } else {
            EXPECT_EQ(raw, ENODATA) << "clearing must remove the attribute";
        }
        // Metadata only: the permissions stay as they were.
        struct stat after;
        ASSERT_EQ(::stat(path.constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST_F(FileAttributesTest, ReadOnlyDoesNotStopWriting)
{
    const QByteArray path = makeFile("ro.txt");
    // Only the attribute changes and the permission bits stay 0600, so the append below still
    // succeeds.
    ASSERT_EQ(FileSetAttr(path, faReadOnly), 0);
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    // With the error argument left out, only the returned bits are checked.
    EXPECT_EQ(FileGetAttr(path), faReadOnly);
}

TEST_F(FileAttributesTest, FailuresAreReported)
{
    const QByteArray missing = root_ + "missing.txt";
    int error = 0;
    // A read reports -1 and fills in the errno, while FileSetAttr returns the errno itself and 0
    // on success.
    EXPECT_EQ(FileGetAttr(missing, &error), -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(FileSetAttr(missing, faArchive), ENOENT);
    EXPECT_EQ(FileSetAttr(missing, 0), ENOENT) << "clearing a missing file is a failure too";

    // A path with an embedded NUL gives EINVAL instead of acting on the shorter name "a".
    const QByteArray withNul = root_ + QByteArray("a\0b", 3);
    EXPECT_EQ(FileGetAttr(withNul, &error), -1);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(FileSetAttr(withNul, faArchive), EINVAL);
    EXPECT_FALSE(FileAttrErrorText(ENOENT).isEmpty());
}

TEST_F(FileAttributesTest, ForeignValueIsAnError)
{
    struct Case {
        const char* name;
        QByteArray value;
    };
    // The stored text must be decimal digits only, must not be empty and must be of bounded
    // length; anything else reads as -1 with EINVAL.
    const Case cases[] = {
        {"letters", "abc"},
        {"digits then junk", "12x"},
        {"empty", ""},
        {"too long", QByteArray(40, '1')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = makeFile(QByteArray("foreign-") + c.name);
        ASSERT_EQ(::setxattr(path.constData(), kAttributesXattrName, c.value.constData(),
                             static_cast<size_t>(c.value.size()), 0),
                  0);
        int error = 0;
        EXPECT_EQ(FileGetAttr(path, &error), -1);
        EXPECT_EQ(error, EINVAL);
    }
}

TEST_F(FileAttributesTest, PathsAreBytes)
{
    // A name that is not UTF-8 and one with the cache's stand-in characters.
    const QByteArray names[] = {QByteArray("Hdr-\xff\xfe.txt"), QByteArray("Hdr-a\xc3\x81" "b.txt")};
    for (const QByteArray& name : names) {
        // The names are traced in hex because they are not printable.
        SCOPED_TRACE(name.toHex().constData());
        const QByteArray path = makeFile(name);
        EXPECT_EQ(FileSetAttr(path, faArchive | faReadOnly), 0);
        EXPECT_EQ(FileGetAttr(path), faArchive | faReadOnly);
        EXPECT_EQ(FileSetAttr(path, 0), 0);
        EXPECT_EQ(FileGetAttr(path), 0);
        // QTemporaryDir cannot remove a name that is not UTF-8.
        EXPECT_EQ(::unlink(path.constData()), 0);
    }
}

// The date-time form is local time; the cases pin the time zone.
class FileDateTimeTest : public FileAttributesTest {
protected:
    void SetUp() override
    {
        FileAttributesTest::SetUp();
        // TZ is saved together with whether it existed, so TearDown can unset it rather than set
        // it to an empty value.
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? QByteArray(tz) : QByteArray();
        hadTz_ = tz != nullptr;
    }
    void TearDown() override
    {
        if (hadTz_)
            ::setenv("TZ", savedTz_.constData(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static void setTz(const char* tz)
    {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    QByteArray savedTz_;
    bool hadTz_ = false;
};

TEST_F(FileDateTimeTest, AgeToDays)
{
    struct Case {
        const char* name;
        const char* tz;
        qint64 age;
        double days;
    };
    // The epoch maps to day 25569 and each day is 86400 s. So 946728000 s is 10957.5 days, giving
    // 25569 + 10957.5 = 36526.5. In POSIX TZ form, XST-2 is two hours ahead of UTC and adds 2/24,
    // while YST5 subtracts 5/24. A missing file's age of -1 gives 0.0.
    const Case cases[] = {
        {"missing file", "UTC", -1, 0.0},
        {"unix epoch", "UTC", 0, 25569.0},
        {"2000-01-01 noon", "UTC", 946728000, 36526.5},
        {"two hours east", "XST-2", 946728000, 36526.5 + 2.0 / 24.0},
        {"five hours west", "YST5", 946728000, 36526.5 - 5.0 / 24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTz(c.tz);
        EXPECT_NEAR(FileDateTime(c.age), c.days, 1e-9);
    }
}

TEST_F(FileDateTimeTest, SameFormAsTheClock)
{
    // Retention compares file dates with the clock's "now": both must be
    // local date-times in days.
    for (const char* tz : {"UTC", "XST-2", "YST5"}) {
        SCOPED_TRACE(tz);
        setTz(tz);
        const qint64 age = 1700000000;
        EXPECT_NEAR(FileDateTime(age), Clock::toDays(QDateTime::fromSecsSinceEpoch(age)), 1e-6);
    }
}

TEST_F(FileDateTimeTest, FromFileOnDisk)
{
    setTz("UTC");
    const QByteArray path = makeFile("dated.txt");
    // Access and modification times are set to the same instant, so FileAge yields it whichever of
    // the two it reads.
    struct timespec times[2] = {{946728000, 0}, {946728000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    EXPECT_EQ(FileAge(path), 946728000);
    EXPECT_NEAR(FileDateTime(path), 36526.5, 1e-9);

    EXPECT_EQ(FileAge(root_ + "missing.txt"), -1);
    // A missing file gives age -1 and date 0.0, which matches the first AgeToDays case.
    EXPECT_EQ(FileDateTime(root_ + "missing.txt"), 0.0);
}

} // namespace
