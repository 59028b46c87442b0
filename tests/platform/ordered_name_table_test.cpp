// The ordered table answers as a map would, whatever the mix of puts,
// removals and rebuilds, and gives its entries in the order they first
// went in.
#include "platform/ordered_name_table.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QMap>

#include <algorithm>
#include <random>
#include <string>

namespace {

// What the table must hold: values by key, and the keys in the order they
// went in (a key put again after its removal goes last).
struct Model {
    QMap<QByteArray, int> values;
    QList<QByteArray> order;
    void Put(const QByteArray& key, int value)
    {
        if (!values.contains(key))
            order.append(key);
        values[key] = value;
    }
    bool Remove(const QByteArray& key)
    {
        order.removeOne(key);
        return values.remove(key) > 0;
    }
};

void ExpectSame(const OrderedNameTable<int>& table, const Model& model)
{
    ASSERT_EQ(table.size(), model.values.size());
    EXPECT_EQ(table.isEmpty(), model.values.isEmpty());
    QList<QByteArray> order;
    table.ForEach([&](QByteArrayView key, const int& value) {
        order.append(key.toByteArray());
        EXPECT_EQ(value, model.values.value(key.toByteArray(), -1)) << key.toByteArray().toStdString();
    });
    EXPECT_EQ(order, model.order);
    for (auto it = model.values.cbegin(); it != model.values.cend(); ++it) {
        const int* found = table.Find(it.key());
        ASSERT_NE(found, nullptr) << it.key().toStdString();
        EXPECT_EQ(*found, it.value());
    }
}

// Keys that stress the comparisons: all of one length, one byte apart, a
// NUL inside, empty, long.
QByteArray KeyNumber(int n)
{
    switch (n % 5) {
    case 0:
        return "Hdr-" + QByteArray::number(n).rightJustified(16, '0') + ".txt";
    case 1:
        return QByteArray("Msg-") + QByteArray(1, '\0') + QByteArray::number(n);
    case 2:
        return n == 2 ? QByteArray() : QByteArray::number(n);
    case 3:
        return QByteArray(200, 'x') + QByteArray::number(n);
    default:
        return QByteArray::number(n).toHex();
    }
}

} // namespace

TEST(OrderedNameTableTest, AnswersAsAMapOverAMixOfChanges)
{
    std::mt19937 random(42);
    OrderedNameTable<int> table;
    Model model;
    for (int step = 0; step < 20000; ++step) {
        const QByteArray key = KeyNumber(static_cast<int>(random() % 700));
        const int value = static_cast<int>(random() % 1000);
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:
            table.Insert(key, value);
            model.Put(key, value);
            break;
        case 3:
            table[key] += value;
            model.Put(key, model.values.value(key) + value);
            break;
        case 4:
        case 5:
            EXPECT_EQ(table.Remove(key), model.Remove(key));
            break;
        case 6:
            EXPECT_EQ(table.Contains(key), model.values.contains(key));
            break;
        default:
            if (random() % 200 == 0) {
                table.clear();
                model = Model();
            } else if (random() % 50 == 0) {
                table.RemoveIf([](QByteArrayView, int& v) { return v % 3 == 0; });
                for (auto it = model.values.begin(); it != model.values.end();) {
                    if (it.value() % 3 == 0) {
                        model.order.removeOne(it.key());
                        it = model.values.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        }
        if (step % 500 == 0)
            ExpectSame(table, model);
    }
    ExpectSame(table, model);
}

TEST(OrderedNameTableTest, KeepsTheOrderOfFirstPuts)
{
    OrderedNameTable<int> table;
    Model model;
    for (const char* key : {"c", "a", "b", "d"}) {
        table.Insert(key, 1);
        model.Put(key, 1);
    }
    table.Insert("a", 2);  // put again: stays where it was
    model.Put("a", 2);
    table.Remove("c");
    model.Remove("c");
    table["c"] = 3;  // removed and put again: goes last
    model.Put("c", 3);
    ExpectSame(table, model);
    EXPECT_EQ(table.Find("missing"), nullptr);
}

TEST(OrderedNameTableTest, GrowsAndShrinksWithoutLosingAnEntry)
{
    OrderedNameTable<int> table;
    Model model;
    table.Reserve(10);
    for (int n = 0; n < 30000; ++n) {
        table.Insert(KeyNumber(n), n);
        model.Put(KeyNumber(n), n);
    }
    ExpectSame(table, model);
    // Most removed, then as many put again: the rebuilds that drop the
    // removed ones keep every other entry, in its order.
    for (int n = 0; n < 30000; ++n)
        if (n % 10 != 0) {
            ASSERT_TRUE(table.Remove(KeyNumber(n)));
            model.Remove(KeyNumber(n));
        }
    for (int n = 30000; n < 60000; ++n) {
        table.Insert(KeyNumber(n), n);
        model.Put(KeyNumber(n), n);
    }
    ExpectSame(table, model);
    table.Reserve(100000);
    ExpectSame(table, model);
}

// A folder's watch removes a name at each change report and puts it back
// at the next look: whatever the size, that must not lay the table out
// anew at every put.
TEST(OrderedNameTableTest, RemovingAndPuttingAgainRebuildsOnlyNowAndThen)
{
    for (const int size : {100, 4095, 4096, 8190, 8191, 10000}) {
        SCOPED_TRACE(size);
        OrderedNameTable<int> table;
        for (int n = 0; n < size; ++n)
            table.Insert(KeyNumber(n), n);
        const std::uint64_t before = table.Rebuilds();
        const int cycles = 4 * size;
        for (int n = 0; n < cycles; ++n) {
            ASSERT_TRUE(table.Remove(KeyNumber(n % size)));
            table.Insert(KeyNumber(n % size), n);  // goes last, its old entry removed
        }
        EXPECT_EQ(table.size(), size);
        EXPECT_LE(table.Rebuilds() - before, static_cast<std::uint64_t>(cycles / (size / 2) + 2));
    }
}

TEST(OrderedNameTableTest, ATableMovedFromIsEmptyAndTakesNewEntries)
{
    OrderedNameTable<int> from;
    for (int n = 0; n < 100; ++n)
        from.Insert(KeyNumber(n), n);
    OrderedNameTable<int> to = std::move(from);
    EXPECT_EQ(to.size(), 100);
    EXPECT_TRUE(from.isEmpty());  // NOLINT(bugprone-use-after-move): what is left is the point
    EXPECT_EQ(from.Find(KeyNumber(1)), nullptr);
    from.Insert("again", 1);
    EXPECT_EQ(*from.Find("again"), 1);
    from = std::move(to);
    EXPECT_EQ(from.size(), 100);
    EXPECT_FALSE(from.Contains("again"));
    EXPECT_TRUE(to.isEmpty());  // NOLINT(bugprone-use-after-move)
}

// A removed key's bytes stay in the table until it rebuilds: put again by
// a view of them, it must survive the rebuild that putting it may cause.
TEST(OrderedNameTableTest, ARemovedKeyPutAgainByAViewOfItsOwnBytes)
{
    OrderedNameTable<int> table;
    for (int n = 0; n < 3000; ++n) {
        table.Insert(KeyNumber(n), n);
        QByteArrayView last;
        table.ForEach([&last](QByteArrayView key, const int&) { last = key; });
        ASSERT_TRUE(table.Remove(last));
        table.Insert(last, -n);
        ASSERT_NE(table.Find(KeyNumber(n)), nullptr) << n;
        EXPECT_EQ(*table.Find(KeyNumber(n)), -n);
    }
    EXPECT_EQ(table.size(), 3000);
}

TEST(OrderedNameTableTest, ARemovalLeavesTheOtherValuesInPlace)
{
    OrderedNameTable<std::string> table;
    table.Insert("a", "first");
    table.Insert("b", "second");
    const std::string* b = table.Find("b");
    ASSERT_TRUE(table.Remove("a"));
    EXPECT_EQ(table.Find("b"), b);
    EXPECT_EQ(*b, "second");
    EXPECT_FALSE(table.Remove("a"));
}
