#pragma once

#include <sys/types.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "engine/base/Ref.h"

namespace ge {

/// An ordered sequence of Ref pointers that holds one reference per slot:
/// objects are retained when they come in and released when they leave.
/// Slots are never null and indexes must be valid; nothing is checked.
/// Threads: no locks; one thread at a time.
template <class T>
class Vector {

 public:
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  Vector() = default;
  explicit Vector(ssize_t capacity) { reserve(capacity); }
  Vector(const Vector& other) : data_(other.data_) { retainAll(); }
  Vector(Vector&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
  ~Vector() { clear(); }

  Vector& operator=(const Vector& other) {
    if (this != &other) {
      clear();
      data_ = other.data_;
      retainAll();
    }
    return *this;
  }
  Vector& operator=(Vector&& other) noexcept {
    if (this != &other) {
      clear();
      data_ = std::move(other.data_);
      other.data_.clear();
    }
    return *this;
  }

  void reserve(ssize_t n) { data_.reserve(static_cast<size_t>(n)); }
  ssize_t capacity() const { return static_cast<ssize_t>(data_.capacity()); }
  ssize_t size() const { return static_cast<ssize_t>(data_.size()); }
  bool empty() const { return data_.empty(); }

  T at(ssize_t index) const { return data_[static_cast<size_t>(index)]; }
  T back() const { return data_.back(); }

  iterator begin() { return data_.begin(); }
  iterator end() { return data_.end(); }
  const_iterator begin() const { return data_.begin(); }
  const_iterator end() const { return data_.end(); }

  /// Index of the first slot holding object; -1 when none does.
  ssize_t getIndex(T object) const {
    auto it = std::find(data_.begin(), data_.end(), object);
    return it == data_.end() ? -1 : static_cast<ssize_t>(it - data_.begin());
  }
  bool contains(T object) const { return getIndex(object) != -1; }

  void pushBack(T object) {
    data_.push_back(object);
    object->retain();
  }
  /// Appends other's elements. Appending a vector to itself doubles it.
  void pushBack(const Vector& other) {
    const size_t n = other.data_.size();
    data_.reserve(data_.size() + n);
    for (size_t i = 0; i < n; ++i) {
      T object = other.data_[i];
      data_.push_back(object);
      object->retain();
    }
  }
  /// Inserts before index; index == size() appends.
  void insert(ssize_t index, T object) {
    data_.insert(data_.begin() + index, object);
    object->retain();
  }
  void popBack() {
    T last = data_.back();
    data_.pop_back();
    last->release();
  }
  /// Removes the first slot holding object, or every one when removeAll.
  void eraseObject(T object, bool removeAll = false) {
    if (removeAll) {
      for (auto it = data_.begin(); it != data_.end();) {
        if (*it == object) {
          it = data_.erase(it);
          object->release();
        } else {
          ++it;
        }
      }
      return;
    }
    auto it = std::find(data_.begin(), data_.end(), object);
    if (it == data_.end()) return;
    data_.erase(it);
    object->release();
  }
  /// Removes the slot at index. @return the position after it.
  iterator erase(ssize_t index) {
    // Released after the slot is gone, so a destructor that touches this
    // vector sees it consistent.
    T object = data_[static_cast<size_t>(index)];
    iterator next = data_.erase(data_.begin() + index);
    object->release();
    return next;
  }
  iterator erase(iterator position) { return erase(position - data_.begin()); }
  /// Releases every element, first to last; the capacity stays.
  void clear() {
    for (size_t i = 0; i < data_.size(); ++i) data_[i]->release();
    data_.clear();
  }
  /// Stores object at index in place of the element there. The new reference
  /// is taken first, so replacing an object by itself keeps it alive.
  void replace(ssize_t index, T object) {
    object->retain();
    T old = data_[static_cast<size_t>(index)];
    data_[static_cast<size_t>(index)] = object;
    old->release();
  }

 private:
  void retainAll() {
    for (T object : data_) object->retain();
  }

  std::vector<T> data_;
};

}  // namespace ge
