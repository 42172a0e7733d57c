#pragma once

#include <type_traits>
#include <unordered_map>

#include "engine/base/Ref.h"

namespace ge {

/// A hash map from keys to Ref pointers that holds one reference per entry.
/// Values are never null. Keys are copied in and hold no reference.
/// Threads: no locks; one thread at a time.
template <class K, class V>
class Map {

 public:
  using RefMap = std::unordered_map<K, V>;
  using iterator = typename RefMap::iterator;
  using const_iterator = typename RefMap::const_iterator;

  Map() = default;
  Map(const Map& other) : data_(other.data_) {
    for (auto& e : data_) e.second->retain();
  }
  Map& operator=(const Map& other) {
    if (this != &other) {
      clear();
      data_ = other.data_;
      for (auto& e : data_) e.second->retain();
    }
    return *this;
  }
  ~Map() { clear(); }

  size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  /// Room for n entries without rehashing.
  void reserve(size_t n) { data_.reserve(n); }

  /// Stores object under key, replacing (and releasing) what was there. The
  /// new reference is taken first, so storing the stored value keeps it alive.
  void insert(const K& key, V object) {
    object->retain();
    erase(key);
    data_.emplace(key, object);
  }
  /// @return 1 when the key was present (its value released), else 0.
  size_t erase(const K& key) {
    auto it = data_.find(key);
    if (it == data_.end()) return 0;
    V old = it->second;
    data_.erase(it);
    old->release();
    return 1;
  }
  iterator erase(const_iterator position) {
    V old = position->second;
    iterator next = data_.erase(position);
    old->release();
    return next;
  }
  void clear() {
    for (auto& e : data_) e.second->release();
    data_.clear();
  }

  /// The value under key; null when absent.
  V at(const K& key) const {
    auto it = data_.find(key);
    return it == data_.end() ? nullptr : it->second;
  }
  iterator find(const K& key) { return data_.find(key); }
  const_iterator find(const K& key) const { return data_.find(key); }

  iterator begin() { return data_.begin(); }
  iterator end() { return data_.end(); }
  const_iterator begin() const { return data_.begin(); }
  const_iterator end() const { return data_.end(); }

 private:
  RefMap data_;
};

}  // namespace ge
