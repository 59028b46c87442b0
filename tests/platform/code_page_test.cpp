// The system code page is the locale's character set, as it is when asked:
// a locale set meanwhile is followed, and a test's code page comes first.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>

#include <locale.h>

namespace {

class CodePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        saved_ = old ? old : "C";
    }
    void TearDown() override
    {
        SetSystemCodePageForTest(0);
        std::setlocale(LC_CTYPE, saved_.c_str());
    }

    std::string saved_;
};

TEST_F(CodePageTest, FollowsTheLocaleAsItChanges)
{
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(GetACP(), 65001);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(GetACP(), 1252) << "the C locale's ASCII names none: the Western page";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(GetACP(), 65001);
}

TEST_F(CodePageTest, ATestsCodePageComesFirstAndGoesBack)
{
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    SetSystemCodePageForTest(1251);
    EXPECT_EQ(GetACP(), 1251);
    SetSystemCodePageForTest(0);
    EXPECT_EQ(GetACP(), 65001);
}

// The locale a thread has set for itself names its character set, while
// the others keep the process's.
TEST_F(CodePageTest, EachThreadFollowsItsOwnLocale)
{
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!utf8)
        GTEST_SKIP() << "no C.UTF-8 locale";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(GetACP(), 1252);
    int other = 0;
    std::thread([&other, utf8] {
        const locale_t old = ::uselocale(utf8);
        other = GetACP();
        ::uselocale(old);
    }).join();
    EXPECT_EQ(other, 65001);
    EXPECT_EQ(GetACP(), 1252);
    ::freelocale(utf8);
}

} // namespace
