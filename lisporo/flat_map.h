// A string-keyed hash map for the large read-only tables (dictionaries, tagger weights): keys are
// views into text that outlives the map, entries sit in one vector in insertion order, and the
// open-addressed slot table holds only indices and hash bits, so building a few hundred thousand
// entries costs no allocation per entry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lisporo {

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
    if (want > slots_.size()) rehash(want);
  }

  // Inserts or replaces; returns true when the key was new.
  bool insert_or_assign(std::string_view key, V value) {
    if ((items_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    uint64_t h = hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.index == kEmpty) {
        s.index = static_cast<uint32_t>(items_.size());
        s.tag = static_cast<uint32_t>(h >> 32);
        items_.push_back(Item{key, std::move(value)});
        return true;
      }
      if (s.tag == static_cast<uint32_t>(h >> 32) && items_[s.index].key == key) {
        items_[s.index].value = std::move(value);
        return false;
      }
    }
  }

  const V* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    uint64_t h = hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.index == kEmpty) return nullptr;
      if (s.tag == static_cast<uint32_t>(h >> 32) && items_[s.index].key == key) {
        return &items_[s.index].value;
      }
    }
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  size_t size() const { return items_.size(); }
  const std::vector<Item>& items() const { return items_; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t index = kEmpty;
    uint32_t tag = 0;  // high hash bits, to skip most key comparisons
  };

  static uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  void rehash(size_t n) {
    std::vector<Slot> slots(n);
    size_t mask = n - 1;
    for (uint32_t idx = 0; idx < items_.size(); ++idx) {
      uint64_t h = hash(items_[idx].key);
      size_t i = h & mask;
      while (slots[i].index != kEmpty) i = (i + 1) & mask;
      slots[i] = Slot{idx, static_cast<uint32_t>(h >> 32)};
    }
    slots_ = std::move(slots);
  }

  std::vector<Item> items_;
  std::vector<Slot> slots_;
};

// Owns text made while building the tables (grown keys, unescaped strings); views into it stay
// valid for the arena's life.
class Arena {
 public:
  std::string_view store(std::string_view s) {
    if (s.empty()) return {};
    if (chunks_.empty() || used_ + s.size() > kChunk) {
      size_t size = std::max(kChunk, s.size());
      chunks_.push_back(std::make_unique<char[]>(size));
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::copy(s.begin(), s.end(), at);
    used_ += s.size();
    if (s.size() > kChunk) used_ = kChunk;  // a chunk of its own is full
    return {at, s.size()};
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t used_ = 0;
};

}  // namespace lisporo
