#pragma once
// A table of values by byte-string key that keeps its entries, and their
// keys' bytes, side by side in the order they were first put in. A walk
// over a cached mailbox asks one key after another in much the order they
// went in: the entries it reads then lie next to each other instead of
// scattered over the heap, which spared most of the walk's trips to memory.
// The slots hold part of each key's hash, so a look reads an entry only
// where the hash matches. The hash is seeded per process, as QHash's is: a
// server cannot choose ids that all fall in one slot.
//
// Entries move when one is put in (as QHash's nodes do): a pointer to a
// value holds until the next Insert or Reserve. Remove leaves the others
// where they are.
#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

template <typename V>
class OrderedNameTable {
public:
    OrderedNameTable() = default;
    OrderedNameTable(const OrderedNameTable&) = default;
    OrderedNameTable& operator=(const OrderedNameTable&) = default;
    // A table moved from is empty.
    OrderedNameTable(OrderedNameTable&& other) noexcept
        : entries_(std::move(other.entries_)), keys_(std::move(other.keys_)), slots_(std::move(other.slots_)),
          live_(std::exchange(other.live_, 0))
    {
        other.clear();
    }
    OrderedNameTable& operator=(OrderedNameTable&& other) noexcept
    {
        if (this != &other) {
            entries_ = std::move(other.entries_);
            keys_ = std::move(other.keys_);
            slots_ = std::move(other.slots_);
            live_ = std::exchange(other.live_, 0);
            other.clear();
        }
        return *this;
    }

    qsizetype size() const { return live_; }
    // How often the table was laid out anew (for the tests).
    std::uint64_t Rebuilds() const { return rebuilds_; }
    bool isEmpty() const { return live_ == 0; }

    void clear()
    {
        entries_.clear();
        keys_.clear();
        slots_.clear();
        live_ = 0;
    }

    void Reserve(qsizetype n)
    {
        if (n <= 0)
            return;
        entries_.reserve(static_cast<std::size_t>(n));
        if (SlotsFor(static_cast<std::size_t>(n)) > slots_.size())
            Rebuild(SlotsFor(static_cast<std::size_t>(n)));
    }

    V* Find(QByteArrayView key) { return const_cast<V*>(std::as_const(*this).Find(key)); }
    const V* Find(QByteArrayView key) const
    {
        const std::size_t slot = SlotOf(key, Hash(key));
        return slot == kNone ? nullptr : &entries_[slots_[slot].entry - 1].value;
    }
    bool Contains(QByteArrayView key) const { return Find(key) != nullptr; }

    // The value under the key, made (default) when there is none.
    V& operator[](QByteArrayView key)
    {
        const std::uint32_t hash = Hash(key);
        if (const std::size_t slot = SlotOf(key, hash); slot != kNone)
            return entries_[slots_[slot].entry - 1].value;
        return Add(key, hash, V());
    }

    V& Insert(QByteArrayView key, V value)
    {
        const std::uint32_t hash = Hash(key);
        if (const std::size_t slot = SlotOf(key, hash); slot != kNone)
            return entries_[slots_[slot].entry - 1].value = std::move(value);
        return Add(key, hash, std::move(value));
    }

    bool Remove(QByteArrayView key)
    {
        const std::size_t slot = SlotOf(key, Hash(key));
        if (slot == kNone)
            return false;
        Entry& e = entries_[slots_[slot].entry - 1];
        e.live = false;
        e.value = V();
        slots_[slot].entry = kRemoved;
        --live_;
        return true;
    }

    // Calls f(key, value) for each entry, in the order they went in; f
    // returns true to have the entry removed.
    template <typename F>
    void RemoveIf(F&& f)
    {
        for (Entry& e : entries_)
            if (e.live && f(KeyOf(e), e.value))
                Remove(KeyOf(e));
    }

    // Calls f(key, value) for each entry, in the order they went in.
    template <typename F>
    void ForEach(F&& f) const
    {
        for (const Entry& e : entries_)
            if (e.live)
                f(KeyOf(e), e.value);
    }
    template <typename F>
    void ForEach(F&& f)
    {
        for (Entry& e : entries_)
            if (e.live)
                f(KeyOf(e), e.value);
    }

private:
    struct Entry {
        std::size_t keyAt = 0;
        std::uint32_t keySize = 0;
        bool live = true;
        V value;
    };
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entry = 0;  // index + 1; 0: empty
    };
    static constexpr std::uint32_t kRemoved = 0xffffffffu;
    static constexpr std::size_t kNone = ~std::size_t{0};

    static std::uint32_t Hash(QByteArrayView key)
    {
        const std::size_t h = qHashBits(key.data(), static_cast<std::size_t>(key.size()), QHashSeed::globalSeed());
        if constexpr (sizeof(std::size_t) > 4)
            return static_cast<std::uint32_t>(h ^ (h >> 32));
        else
            return static_cast<std::uint32_t>(h);
    }
    // Half the slots at most in use, counting removed ones: a look that
    // misses stops soon.
    static std::size_t SlotsFor(std::size_t entries)
    {
        std::size_t n = 16;
        while (n < entries * 2 + 2)
            n *= 2;
        return n;
    }

    QByteArrayView KeyOf(const Entry& e) const
    {
        return QByteArrayView(keys_.data() + e.keyAt, static_cast<qsizetype>(e.keySize));
    }

    std::size_t SlotOf(QByteArrayView key, std::uint32_t hash) const
    {
        if (slots_.empty())
            return kNone;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.entry == 0)
                return kNone;
            if (s.entry != kRemoved && s.hash == hash) {
                const Entry& e = entries_[s.entry - 1];
                if (e.keySize == static_cast<std::size_t>(key.size())
                    && (e.keySize == 0 || std::memcmp(keys_.data() + e.keyAt, key.data(), e.keySize) == 0))
                    return i;
            }
        }
    }

    V& Add(QByteArrayView key, std::uint32_t hash, V value)
    {
        // A key among this table's own bytes (a removed one's) is copied
        // first: they move.
        QByteArray held;
        if (!keys_.empty() && key.data() >= keys_.data() && key.data() < keys_.data() + keys_.size()) {
            held = key.toByteArray();
            key = held;
        }
        // Room for half as many again: a table that removes about as many
        // as it puts in rebuilds once in a while, not at every put.
        if (SlotsFor(entries_.size() + 1) > slots_.size()) {
            const auto live = static_cast<std::size_t>(live_);
            Rebuild(SlotsFor(live + live / 2 + 1));
        }
        Entry e;
        e.keyAt = keys_.size();
        e.keySize = static_cast<std::uint32_t>(key.size());
        e.value = std::move(value);
        keys_.insert(keys_.end(), key.data(), key.data() + key.size());
        entries_.push_back(std::move(e));
        Place(slots_, hash, static_cast<std::uint32_t>(entries_.size()));
        ++live_;
        return entries_.back().value;
    }

    static void Place(std::vector<Slot>& into, std::uint32_t hash, std::uint32_t entry)
    {
        const std::size_t mask = into.size() - 1;
        std::size_t i = hash & mask;
        while (into[i].entry != 0)
            i = (i + 1) & mask;
        into[i] = Slot{hash, entry};
    }

    // Drops removed entries and their keys' bytes, keeping the order. All
    // is made anew before any of it replaces the old: a failed allocation
    // leaves the table as it was.
    void Rebuild(std::size_t slotCount)
    {
        std::vector<Entry> entries;
        entries.reserve(std::max(entries_.capacity(), static_cast<std::size_t>(live_)));
        std::vector<char> keys;
        keys.reserve(keys_.size());
        std::vector<Slot> laid(slotCount);
        for (const Entry& e : entries_) {
            if (!e.live)
                continue;
            Entry kept = e;
            kept.keyAt = keys.size();
            keys.insert(keys.end(), keys_.begin() + static_cast<std::ptrdiff_t>(e.keyAt),
                        keys_.begin() + static_cast<std::ptrdiff_t>(e.keyAt + e.keySize));
            entries.push_back(std::move(kept));
            Place(laid, Hash(KeyOf(e)), static_cast<std::uint32_t>(entries.size()));
        }
        entries_ = std::move(entries);
        keys_ = std::move(keys);
        slots_ = std::move(laid);
        ++rebuilds_;
    }

    std::vector<Entry> entries_;
    std::vector<char> keys_;
    std::vector<Slot> slots_;
    qsizetype live_ = 0;
    std::uint64_t rebuilds_ = 0;
};
