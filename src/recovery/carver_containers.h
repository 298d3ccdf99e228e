#pragma once
// The containers the carver's run keeps: a set of keys, the places a gap handed records out
// at, a hash of bytes, and the vectors lent to functions that call one another.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace velmor::recovery::detail {

// A set of 64-bit keys for the rows of one page (open addressing; 0 is kept as 1), each
// with a 32-bit value. It is emptied slot by slot, so that the pages after one of
// thousands of rows cost no more.
class KeySet {
public:
    static constexpr uint32_t kNone = ~0u;
    // Answers false when the key was in the set already (its value is then left as it was).
    bool insert(uint64_t key, uint32_t value = 0)
    {
        key += key == 0;
        if ((used_.size() + 1) * 2 > slots_.size())
            grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = spread(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == key)
                return false;
            if (slots_[i] == 0) {
                slots_[i] = key;
                values_[i] = value;
                used_.push_back(uint32_t(i));
                return true;
            }
        }
    }
    bool contains(uint64_t key) const { return slot(key) != kNone; }
    // The key's value, kNone when the key is not in the set.
    uint32_t value(uint64_t key) const
    {
        const uint32_t i = slot(key);
        return i == kNone ? kNone : values_[i];
    }
    void set(uint64_t key, uint32_t value)
    {
        if (!insert(key, value))
            values_[slot(key)] = value;
    }
    void clear()
    {
        for (uint32_t i : used_)
            slots_[i] = 0;
        used_.clear();
    }
    // Room for n keys in all, so that taking them in moves none.
    void reserve(size_t n)
    {
        size_t slots = std::max<size_t>(64, slots_.size());
        while ((n + 1) * 2 > slots)
            slots *= 2;
        if (slots != slots_.size())
            resize(slots);
    }

private:
    // Every bit of the key moves the slot: keys made of two 32-bit halves (a place and an end)
    // often differ in the high half alone.
    static size_t spread(uint64_t key)
    {
        const uint64_t h = key * 0x9E3779B97F4A7C15ull;
        return size_t(h ^ (h >> 32));
    }
    uint32_t slot(uint64_t key) const
    {
        key += key == 0;
        if (slots_.empty())
            return kNone;
        const size_t mask = slots_.size() - 1;
        for (size_t i = spread(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == key)
                return uint32_t(i);
            if (slots_[i] == 0)
                return kNone;
        }
    }
    void grow() { resize(std::max<size_t>(64, slots_.size() * 2)); }
    void resize(size_t slots)
    {
        std::vector<uint64_t> keys(slots, 0);
        std::vector<uint32_t> values(slots, 0);
        const size_t mask = slots - 1;
        for (uint32_t& at : used_) {
            const uint64_t key = slots_[at];
            size_t i = spread(key) & mask;
            while (keys[i] != 0)
                i = (i + 1) & mask;
            keys[i] = key;
            values[i] = values_[at];
            at = uint32_t(i);
        }
        slots_.swap(keys);
        values_.swap(values);
    }
    std::vector<uint64_t> slots_;
    std::vector<uint32_t> values_;
    std::vector<uint32_t> used_;
};

// The records a page's gap handed out, by their key: the byte range of each, grown by the
// repeats read over it.
class RecordPlaces {
public:
    // Whether [from, to) overlaps a record of key handed out; the repeat grows its range.
    bool overlaps(uint64_t key, uint32_t from, uint32_t to)
    {
        for (uint32_t i = heads_.value(key); i != KeySet::kNone; i = places_[i].before) {
            Place& at = places_[i];
            if (from < at.to && at.from < to) {
                at.from = std::min(at.from, from);
                at.to = std::max(at.to, to);
                return true;
            }
        }
        return false;
    }
    // Whether a record of key was handed out at all.
    bool contains(uint64_t key) const { return heads_.contains(key); }
    void add(uint64_t key, uint32_t from, uint32_t to)
    {
        places_.push_back({from, to, heads_.value(key)});
        heads_.set(key, uint32_t(places_.size() - 1));
    }
    void clear()
    {
        heads_.clear();
        places_.clear();
    }

private:
    struct Place {
        uint32_t from, to;
        uint32_t before;  // the place handed out before it with the same key
    };
    KeySet heads_;
    std::vector<Place> places_;
};

// A hash of n bytes (eight at a time); seed takes what else names the bytes.
inline uint64_t hashBytes(const uint8_t* p, size_t n, uint64_t seed)
{
    uint64_t h = (seed + n) * 0x9E3779B97F4A7C15ull;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w ^ (uint64_t(n) << 59)) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

// Vectors lent to functions that call one another (the gap's predicates read the cells after
// a block header, and ask the same of the cells after those): each loan is a vector that no
// caller further up holds, given back when the loan ends, its room kept, so that the walk
// allocates only while its calls nest deeper than before.
template <typename T>
class Lender {
public:
    class Loan {
    public:
        explicit Loan(Lender& lender) : lender_(lender), item_(lender.take()) {}
        ~Loan() { --lender_.lent_; }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        std::vector<T>& operator*() { return item_; }
        std::vector<T>* operator->() { return &item_; }

    private:
        Lender& lender_;
        std::vector<T>& item_;
    };

private:
    std::vector<T>& take()
    {
        if (lent_ == items_.size())
            items_.push_back(std::make_unique<std::vector<T>>());  // the vectors lent stay where they are
        std::vector<T>& item = *items_[lent_++];
        item.clear();
        return item;
    }
    std::vector<std::unique_ptr<std::vector<T>>> items_;
    size_t lent_ = 0;
};

// Points one of CarverState's collectors (foundRows, emittedRanges) at a caller's vector for
// as long as it lives.
template <typename T>
class Collecting {
public:
    Collecting(T*& collector, T& into) : collector_(collector), before_(collector) { collector_ = &into; }
    ~Collecting() { collector_ = before_; }
    Collecting(const Collecting&) = delete;
    Collecting& operator=(const Collecting&) = delete;

private:
    T*& collector_;
    T* before_;
};

} // namespace velmor::recovery::detail
