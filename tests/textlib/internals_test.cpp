// Units inside the library that never cross its boundary: CRC-32, the
// streams that read its table resources, the alias dictionary's tree and the
// loader of the Unicode resources.
#include "textlib/crc32.h"
#include "textlib/dictionary.h"
#include "textlib/streams.h"
#include "textlib/unicode_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace vexlan;

namespace {

TEST(TextlibCrc32, KnownVectors)
{
    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0xCBF43926u},
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(~UpdateCRC32(0xFFFFFFFFu, c.text, std::strlen(c.text)), c.crc);
    }
    // The register is neither preset nor inverted: chunks chain.
    const char* text = "123456789";
    const uint32_t half = UpdateCRC32(0xFFFFFFFFu, text, 4);
    EXPECT_EQ(~UpdateCRC32(half, text + 4, 5), 0xCBF43926u);
    EXPECT_EQ(UpdateCRC32(0x12345678u, text, 0), 0x12345678u);
}

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(TextlibStreams, ReadingPastTheEnd)
{
    TVMemStream s;
    s.Write("abc", 3);
    s.SetPosition(0);
    char buf[4];
    EXPECT_EQ(errorOf([&] { s.ReadBuffer(buf, 4); }), "Class TVMemStream:\r\nRead after end error");
    s.SetPosition(0);
    EXPECT_EQ(s.Read(buf, 4), 3);
    EXPECT_TRUE(s.Eof());
    EXPECT_EQ(s.Read(buf, 4), 0);
}

TEST(TextlibStreams, CapacityGrowth)
{
    TVMemStream s;
    s.Write("x", 1);
    EXPECT_EQ(s.Capacity(), 16);
    TVMemStream t;
    t.SetCapacity(64);
    std::vector<char> hundred(100, 'y');
    t.Write(hundred.data(), 100);
    EXPECT_EQ(t.Capacity(), 100);
    // Above 64: a quarter more, rounded up to a multiple of 4.
    t.SetPosition(100);
    t.Write("z", 1);
    EXPECT_EQ(t.Capacity(), 128);
    TVMemStream big;
    big.SetCapacity(0x100001);
    big.SetSize(0x100001);
    big.SetPosition(0x100001);
    big.Write("z", 1);
    EXPECT_EQ(big.Capacity(), (0x100001 + 0x100001 / 8 + 0x20000 + 3) & ~3);
    EXPECT_EQ(errorOf([&] { s.SetCapacity(-1); }), "Class TVMemStream:\r\nError in parameters");
}

TEST(TextlibStreams, SeekingAndNumbers)
{
    TVMemStream s;
    s.WriteInteger(0x04030201);
    s.WriteString("alias");
    EXPECT_EQ(s.GetSize(), 4 + 4 + 5);
    EXPECT_EQ(std::memcmp(s.Memory(), "\x01\x02\x03\x04\x05\0\0\0alias", 13), 0);
    EXPECT_EQ(errorOf([&] { s.SetPosition(14); }), "Class TVMemStream:\r\nSeek error (14)");
    s.SetPosition(0);
    EXPECT_EQ(s.ReadWord(), 0x0201);
    EXPECT_EQ(s.ReadWord(), 0x0403);
    EXPECT_EQ(s.ReadString(), "alias");
    // A length that runs past the end is an error, not an allocation.
    TVMemStream bad;
    bad.WriteInteger(0x7FFFFFFF);
    bad.SetPosition(0);
    EXPECT_EQ(errorOf([&] { bad.ReadString(); }), "Class TVMemStream:\r\nRead after end error");
}

TEST(TextlibStreams, ReadOnlyMemoryAndCrcOnStream)
{
    static const char data[] = "123456789";
    auto* inner = new TVReadOnlyMemStream(data, 9);
    EXPECT_EQ(errorOf([&] { inner->Write("a", 1); }), "Class TVReadOnlyMemStream:\r\nMethod not applicable");
    EXPECT_EQ(errorOf([&] { inner->SetSize(3); }), "Class TVReadOnlyMemStream:\r\nMethod not applicable");

    TVCRCStreamOnStream crc(inner, true); // owns and frees inner
    int observed = 0;
    crc.SetObserver([&](TVStream&, const void*, int32_t n) { observed += n; });
    crc.SetCheck(true);
    char buf[9];
    crc.ReadBuffer(buf, 4);
    crc.ReadBuffer(buf, 5);
    EXPECT_EQ(~crc.Crc(), 0xCBF43926u);
    EXPECT_EQ(observed, 9);
    EXPECT_TRUE(crc.Eof());
}

TEST(TextlibStreams, FindPattern)
{
    // A memory stream searches its block; the generic search reads chunks
    // with overlap, so a pattern across a chunk border is found too.
    std::string text(70000, '.');
    text.replace(32767, 4, "MARK");
    text.replace(69990, 4, "LAST");
    TVMemStream mem;
    mem.Write(text.data(), static_cast<int32_t>(text.size()));
    TVStreamOnStream generic(&mem, false);

    for (TVStream* s : {static_cast<TVStream*>(&mem), static_cast<TVStream*>(&generic)}) {
        SCOPED_TRACE(s->ClassName());
        s->SetPosition(10);
        EXPECT_TRUE(s->FindPattern("MARK", 4, 1000000));
        EXPECT_EQ(s->GetPosition(), 32767);
        s->SetPosition(10);
        EXPECT_FALSE(s->FindPattern("MARK", 4, 32760)); // the limit ends inside the pattern
        EXPECT_EQ(s->GetPosition(), 10);
        s->SetPosition(32768);
        EXPECT_TRUE(s->FindPattern("LAST", 4, 1000000));
        EXPECT_EQ(s->GetPosition(), 69990);
        s->SetPosition(0);
        EXPECT_FALSE(s->FindPattern("NONE", 4, 1000000));
        EXPECT_EQ(s->GetPosition(), 0);
    }
}

TEST(TextlibDictionary, SameKeyTwiceKeepsTheLaterValue)
{
    TStrPtrDic dic;
    EXPECT_EQ(dic.SetValue("latin1", 1), 1);
    EXPECT_EQ(dic.SetValue("LATIN1", 13), 0);
    EXPECT_EQ(dic.Count(), 1);
    ASSERT_NE(dic.FindValue("Latin1"), nullptr);
    EXPECT_EQ(*dic.FindValue("Latin1"), 13);
    EXPECT_EQ(dic.FindValue("latin2"), nullptr);
    std::string key;
    EXPECT_TRUE(dic.FindKeyOfValue(13, &key));
    EXPECT_EQ(key, "latin1");
    EXPECT_FALSE(dic.FindKeyOfValue(1, &key));
}

TEST(TextlibDictionary, IteratorEndsWithErrors)
{
    TStrPtrDic dic;
    dic.SetValue("b", 2);
    dic.SetValue("a", 1);
    TRBTreeIterator it(dic);
    EXPECT_EQ(it.Key(), "a");
    it.Next();
    EXPECT_EQ(it.Value(), 2);
    it.Next();
    EXPECT_FALSE(it.HasCurrent());
    EXPECT_EQ(errorOf([&] { it.Value(); }), "No current value");
    EXPECT_EQ(errorOf([&] { it.Next(); }), "EOF reached");
}

struct LessText {
    bool operator()(const std::string& a, const std::string& b) const { return CompareTextA(a, b) < 0; }
};

// Random insertions, replacements and lookups against std::map with the same order.
TEST(TextlibDictionary, AgreesWithStdMap)
{
    std::mt19937 rng(20261214);
    for (int round = 0; round < 20; ++round) {
        TStrPtrDic dic;
        std::map<std::string, intptr_t, LessText> model;
        const int ops = 50 + round * 100;
        for (int i = 0; i < ops; ++i) {
            std::string key;
            const int len = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < len; ++k)
                key += "aAbB-_9"[rng() % 7];
            const intptr_t value = static_cast<intptr_t>(rng()) - 0x7FFFFFFF;
            if (rng() % 3) {
                const bool isNew = model.find(key) == model.end();
                model[key] = value;
                ASSERT_EQ(dic.SetValue(key, value), isNew ? 1 : 0) << key;
            } else {
                const auto m = model.find(key);
                const intptr_t* v = dic.FindValue(key);
                ASSERT_EQ(v != nullptr, m != model.end()) << key;
                if (v) {
                    ASSERT_EQ(*v, m->second);
                }
            }
        }
        ASSERT_EQ(dic.Count(), static_cast<int>(model.size()));
        TRBTreeIterator it(dic);
        for (const auto& [key, value] : model) {
            ASSERT_TRUE(it.HasCurrent());
            ASSERT_EQ(it.Key(), key);
            ASSERT_EQ(it.Value(), value);
            it.Next();
        }
        ASSERT_FALSE(it.HasCurrent());

        // Saved and loaded again, it holds the same entries.
        TVMemStream s;
        dic.SaveToStream(s);
        s.SetPosition(0);
        TStrPtrDic copy;
        copy.LoadFromStream(s);
        ASSERT_EQ(copy.Count(), dic.Count());
        for (const auto& [key, value] : model)
            ASSERT_EQ(*copy.FindValue(key), static_cast<int32_t>(value));
        dic.Clear();
        EXPECT_EQ(dic.Count(), 0);
        EXPECT_EQ(dic.FindValue(model.begin()->first), nullptr);
    }
}

// The loader refuses damaged resources instead of reading past them.
TEST(TextlibUnicode, DamagedResourcesAreRefused)
{
    // A small valid TYPE: two properties, property 0 = [0x41, 0x5A], property 1 none.
    const unsigned char good[] = {0xFF, 0xFE, 2, 0, 16, 0, 0, 0, 0, 0, 0xFF, 0xFF, 2, 0, 0, 0,
                                  0x41, 0, 0, 0, 0x5A, 0, 0, 0};
    UnicodeTypeTable t;
    ParseTypeResource(good, sizeof good, t);
    EXPECT_EQ(t.propertyCount, 2);
    EXPECT_EQ(t.ranges.size(), 2u);
    struct Case {
        const char* name;
        size_t at;
        unsigned char value;
        size_t size;
    };
    const Case cases[] = {
        {"byte-order mark", 0, 0x00, sizeof good},
        {"property count", 2, 0, sizeof good},
        {"size", 4, 15, sizeof good},
        {"range count", 12, 4, sizeof good},
        {"offset past the ranges", 8, 4, sizeof good},
        {"range backwards", 16, 0x5B, sizeof good},
        {"cut short", 0, 0xFF, sizeof good - 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char bad[sizeof good];
        std::memcpy(bad, good, sizeof good);
        bad[c.at] = c.value;
        UnicodeTypeTable out;
        EXPECT_THROW(ParseTypeResource(bad, c.size, out), EVUnicode);
    }
    // A byte-swapped resource reads the same.
    const unsigned char swapped[] = {0xFE, 0xFF, 0, 2, 0, 0, 0, 16, 0, 0, 0xFF, 0xFF, 0, 2, 0, 0,
                                     0, 0, 0, 0x41, 0, 0, 0, 0x5A};
    UnicodeTypeTable s;
    ParseTypeResource(swapped, sizeof swapped, s);
    EXPECT_EQ(s.ranges, t.ranges);

    const unsigned char cases3[] = {0xFF, 0xFE, 1, 0, 1, 0, 0, 0, 0x41, 0, 0, 0, 0x61, 0, 0, 0, 0x41, 0, 0, 0};
    UnicodeCaseTable c;
    ParseCaseResource(cases3, sizeof cases3, c);
    EXPECT_EQ(c.upperCount, 1u);
    EXPECT_THROW(ParseCaseResource(cases3, sizeof cases3 - 1, c), EVUnicode);
    unsigned char badCounts[sizeof cases3];
    std::memcpy(badCounts, cases3, sizeof cases3);
    badCounts[4] = 2;
    EXPECT_THROW(ParseCaseResource(badCounts, sizeof badCounts, c), EVUnicode);
}

#include "textlib/generated/unicode_tables.inc"

// The shipped "TYPE" holds the 3.0 data: 49 properties and 5486 range values.
TEST(TextlibUnicode, ShippedTypeResourceHoldsTheVersion30Ranges)
{
    UnicodeTypeTable t;
    ParseTypeResource(kUnicodeTypeResource, sizeof kUnicodeTypeResource, t);
    EXPECT_EQ(t.propertyCount, 49);
    EXPECT_EQ(t.offsets[t.propertyCount], 5486);
    EXPECT_EQ(t.ranges.size(), 5486u);
    // U+0F0C got its <noBreak> 0F0B mapping only after 3.0.
    EXPECT_FALSE(UnicodeHasProperty(0x0F0C, propertyBit(kPropComposite) | propertyBit(kPropNonBreaking)));
    EXPECT_TRUE(UnicodeHasProperty(0x00A0, propertyBit(kPropComposite)));
    EXPECT_TRUE(UnicodeHasProperty(0x00A0, propertyBit(kPropNonBreaking)));
}

} // namespace
