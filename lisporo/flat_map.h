// A string-keyed hash map for the large read-only tables (dictionaries, tagger weights): keys are
// views into text that outlives the map, entries sit in one vector in insertion order, and the
// open-addressed slot table holds only indices and hash bits, so building a few hundred thousand
// entries costs no allocation per entry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace lisporo {

// The tables' few large arrays are built once at full size, so each is mapped in one piece, on
// huge pages where the system has them: faulting in tens of megabytes page by page was most of a
// cold build's time. From half a megabyte on, one huge page's fault costs less than its small pages'.
// Fresh mappings read as zeros.
inline constexpr size_t kLargeArray = size_t{512} << 10;
inline constexpr size_t kHugePage = size_t{2} << 20;

inline size_t large_array_size(size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

inline void* map_large_array(size_t bytes) {
  const size_t size = large_array_size(bytes);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, size, MADV_HUGEPAGE);
  return p;
}

template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n * sizeof(T) < kLargeArray) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_large_array(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kLargeArray) return std::allocator<T>().deallocate(p, n);
    ::munmap(p, large_array_size(n * sizeof(T)));
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const { return true; }
};

template <typename V>
class FlatMap {
 public:
  struct Item {
    std::string_view key;
    V value;
  };

  void reserve(size_t n) {
    items_.reserve(n);
    size_t want = 16;
    while (want < n * 2) want <<= 1;
    if (want > slots_.size()) rehash(want, indexed_);
  }

  // Inserts or replaces; returns true when the key was new. Not between append() and
  // index_appended().
  bool insert_or_assign(std::string_view key, V value) {
    if ((items_.size() + 1) * 2 > slots_.size())
      rehash(slots_.empty() ? 16 : slots_.size() * 2, items_.size());
    bool fresh = insert_hashed(key, hash(key), std::move(value));
    indexed_ = items_.size();
    return fresh;
  }

  // Bulk building without a second copy of the entries: append() adds entries unindexed, and
  // index_appended() then indexes them as insert_or_assign would have inserted them one by one (a
  // key seen before keeps its place and takes the later value). A table larger than the caches
  // spends most of an insert waiting for its slot's line, so the slots of the next few keys are
  // fetched meanwhile. find() does not see appended entries before they are indexed.
  void append(std::string_view key, V value) { items_.push_back(Item{key, std::move(value)}); }

  void index_appended() {
    const size_t first = indexed_, last = items_.size();
    size_t want = slots_.empty() ? 16 : slots_.size();
    while (want < last * 2) want <<= 1;
    if (want > slots_.size()) rehash(want, first);
    constexpr size_t kAhead = 16;
    uint64_t hashes[kAhead];
    const size_t mask = slots_.size() - 1;
    auto fetch = [&](size_t i) {
      uint64_t h = hash(items_[i].key);
      hashes[i % kAhead] = h;
      __builtin_prefetch(&slots_[h & mask], 1);
    };
    for (size_t i = first; i < first + kAhead && i < last; ++i) fetch(i);
    std::vector<size_t> repeated;
    for (size_t i = first; i < last; ++i) {
      const uint64_t h = hashes[i % kAhead];
      if (i + kAhead < last) fetch(i + kAhead);
      if (!index_at(i, h)) repeated.push_back(i);
    }
    indexed_ = last;
    if (repeated.empty()) return;
    // Rare: drop the entries whose value went to an earlier one, and index the rest anew.
    size_t kept = repeated.front(), next = 0;
    for (size_t i = repeated.front(); i < last; ++i) {
      if (next < repeated.size() && repeated[next] == i) {
        ++next;
        continue;
      }
      items_[kept++] = std::move(items_[i]);
    }
    items_.resize(kept);
    indexed_ = kept;
    rehash(slots_.size(), kept);
  }

 private:
  bool insert_hashed(std::string_view key, uint64_t h, V value) {
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.entry == 0) {
        items_.push_back(Item{key, std::move(value)});
        s = Slot{static_cast<uint32_t>(items_.size()), static_cast<uint32_t>(h >> 32)};
        return true;
      }
      if (s.tag == static_cast<uint32_t>(h >> 32) && items_[s.entry - 1].key == key) {
        items_[s.entry - 1].value = std::move(value);
        return false;
      }
    }
  }

 public:

  const V* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    uint64_t h = hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.entry == 0) return nullptr;
      if (s.tag == static_cast<uint32_t>(h >> 32) && items_[s.entry - 1].key == key) {
        return &items_[s.entry - 1].value;
      }
    }
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  size_t size() const { return items_.size(); }
  const std::vector<Item, LargeAllocator<Item>>& items() const { return items_; }

 private:
  // All zeros is an empty slot, so a table starts as fresh zeroed memory with nothing to write.
  struct Slot {
    uint32_t entry;  // the item's index plus one; 0: empty
    uint32_t tag;    // high hash bits, to skip most key comparisons
  };
  class Slots {
   public:
    Slots() = default;
    explicit Slots(size_t n) : n_(n) {
      if (n * sizeof(Slot) >= kLargeArray) {
        p_ = static_cast<Slot*>(map_large_array(n * sizeof(Slot)));
      } else {
        p_ = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
        if (!p_) throw std::bad_alloc();
      }
    }
    Slots(Slots&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
    Slots& operator=(Slots&& o) noexcept {
      std::swap(p_, o.p_);
      std::swap(n_, o.n_);
      return *this;
    }
    ~Slots() {
      if (!p_) return;
      if (n_ * sizeof(Slot) >= kLargeArray) {
        ::munmap(p_, large_array_size(n_ * sizeof(Slot)));
      } else {
        std::free(p_);
      }
    }
    Slot& operator[](size_t i) { return p_[i]; }
    const Slot& operator[](size_t i) const { return p_[i]; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

   private:
    Slot* p_ = nullptr;
    size_t n_ = 0;
  };

  // The keys are words and short feature texts: read eight bytes at a time (the last bytes in
  // overlapping loads) and mixed by a folded multiply. std::hash spent longer on a key than the
  // parser on reading it.
  static uint64_t mix(uint64_t x) {
    const unsigned __int128 m = static_cast<unsigned __int128>(x) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
  }
  static uint64_t load(const char* p, size_t n) {
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
  }
  static uint64_t hash(std::string_view key) {
    const char* p = key.data();
    size_t n = key.size();
    uint64_t h = 0xA0761D6478BD642Full ^ n;
    for (; n > 8; n -= 8, p += 8) h = mix(h ^ load(p, 8));
    if (n >= 4) {
      h ^= load(p, 4) | load(p + n - 4, 4) << 32;
    } else if (n > 0) {
      h ^= uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
    }
    return mix(h);
  }

  // Indexes item i (appended, unindexed) under hash h; false when its key was already there, in
  // which case the earlier item takes its value (item i is then to be removed).
  bool index_at(size_t i, uint64_t h) {
    const size_t mask = slots_.size() - 1;
    for (size_t at = h & mask;; at = (at + 1) & mask) {
      Slot& s = slots_[at];
      if (s.entry == 0) {
        s = Slot{static_cast<uint32_t>(i + 1), static_cast<uint32_t>(h >> 32)};
        return true;
      }
      if (s.tag == static_cast<uint32_t>(h >> 32) && items_[s.entry - 1].key == items_[i].key) {
        items_[s.entry - 1].value = items_[i].value;
        return false;
      }
    }
  }

  // A slot table of n slots over the first `count` items.
  void rehash(size_t n, size_t count) {
    Slots slots(n);
    size_t mask = n - 1;
    for (uint32_t idx = 0; idx < count; ++idx) {
      uint64_t h = hash(items_[idx].key);
      size_t i = h & mask;
      while (slots[i].entry != 0) i = (i + 1) & mask;
      slots[i] = Slot{idx + 1, static_cast<uint32_t>(h >> 32)};
    }
    slots_ = std::move(slots);
  }

  std::vector<Item, LargeAllocator<Item>> items_;
  Slots slots_;
  size_t indexed_ = 0;  // items_ before this are in slots_
};

// Owns text made while building the tables (grown keys, unescaped strings); views into it stay
// valid for the arena's life.
class Arena {
 public:
  std::string_view store(std::string_view s) {
    if (s.empty()) return {};
    if (chunks_.empty() || used_ + s.size() > kChunk) {
      chunks_.emplace_back(std::max(kChunk, s.size()));
      used_ = 0;
    }
    char* at = chunks_.back().p + used_;
    std::copy(s.begin(), s.end(), at);
    used_ += s.size();
    if (s.size() > kChunk) used_ = kChunk;  // a chunk of its own is full
    return {at, s.size()};
  }

 private:
  // A dictionary's grown keys fill about half a chunk: one huge page rather than a hundred-odd
  // small ones faulted in.
  static constexpr size_t kChunk = kHugePage;
  struct Chunk {
    explicit Chunk(size_t n) : p(static_cast<char*>(map_large_array(n))), size(n) {}
    Chunk(Chunk&& o) noexcept : p(std::exchange(o.p, nullptr)), size(o.size) {}
    Chunk& operator=(Chunk&&) = delete;
    ~Chunk() {
      if (p) ::munmap(p, large_array_size(size));
    }
    char* p;
    size_t size;
  };
  std::vector<Chunk> chunks_;
  size_t used_ = 0;
};

}  // namespace lisporo
