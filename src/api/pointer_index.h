// Hash map from an entry-point address to the last row that holds it.
// Open addressing in one flat array (the null key is kept beside it): loading
// fills it with up to 1,237 keys without a node allocation per key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

class PointerIndex {
public:
    void reserve(std::size_t keys) {
        std::size_t cap = 16;
        while (cap * 3 < keys * 4) cap <<= 1;  // load factor at most 3/4
        if (cap > slots_.size()) rehash(cap);
    }

    // Inserts key or overwrites its value; returns the value it replaced, or -1.
    int set(const void* key, int value) {
        if (!key) {
            const int previous = hasNull_ ? nullValue_ : -1;
            count_ += !hasNull_;
            hasNull_ = true;
            nullValue_ = value;
            return previous;
        }
        if ((used_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        Slot& s = probe(key);
        int previous = s.value;
        if (!s.key) {
            s.key = key;
            ++used_;
            ++count_;
            previous = -1;
        }
        s.value = value;
        return previous;
    }

    // The value of key, or nullptr when absent.
    const int* find(const void* key) const {
        if (!key) return hasNull_ ? &nullValue_ : nullptr;
        if (slots_.empty()) return nullptr;
        const Slot& s = const_cast<PointerIndex*>(this)->probe(key);
        return s.key ? &s.value : nullptr;
    }

    int at(const void* key) const {
        const int* v = find(key);
        if (!v) throw std::out_of_range("PointerIndex::at");
        return *v;
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    struct Slot {
        const void* key = nullptr;
        int value = 0;
    };

    static std::size_t hash(const void* key) {
        auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }

    Slot& probe(const void* key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (!s.key || s.key == key) return s;
        }
    }

    void rehash(std::size_t cap) {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(cap, Slot{});
        used_ = 0;
        count_ = hasNull_ ? 1 : 0;
        for (const Slot& s : old)
            if (s.key) set(s.key, s.value);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
    bool hasNull_ = false;
    int nullValue_ = 0;
};
