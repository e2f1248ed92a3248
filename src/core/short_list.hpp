#pragma once

// A list of small plain values, made whole and replaced whole, that holds a
// single value in place and more in a heap block of exactly their number:
// the lists held per principal of a vault mostly hold one value, which
// then costs no allocation and no spare room.

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace morvik::core {

template <class T>
class ShortList {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(T*));

 public:
  ShortList() noexcept = default;
  explicit ShortList(std::span<const T> values) {
    if (values.size() == 1) {
      held_.one = values.front();
    } else if (values.size() > 1) {
      held_.many = new T[values.size()];
      std::copy(values.begin(), values.end(), held_.many);
    }
    size_ = static_cast<std::uint32_t>(values.size());
  }
  ShortList(const ShortList& other) : ShortList(other.values()) {}
  ShortList(ShortList&& other) noexcept { swap(other); }
  ShortList& operator=(ShortList other) noexcept {
    swap(other);
    return *this;
  }
  ~ShortList() {
    if (size_ > 1) delete[] held_.many;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return size_ > 1 ? held_.many : &held_.one; }
  T* end() noexcept { return begin() + size_; }
  const T* begin() const noexcept { return size_ > 1 ? held_.many : &held_.one; }
  const T* end() const noexcept { return begin() + size_; }
  const T& operator[](std::size_t i) const noexcept { return begin()[i]; }
  const T& front() const noexcept { return *begin(); }
  std::span<const T> values() const noexcept { return {begin(), size_}; }

  friend bool operator==(const ShortList& a, const ShortList& b) {
    return std::ranges::equal(a.values(), b.values());
  }

 private:
  void swap(ShortList& other) noexcept {
    std::swap(held_, other.held_);
    std::swap(size_, other.size_);
  }

  // The value when there is one, else the block of them; which one the
  // size tells.
  union Held {
    T one;
    T* many;
  };
  Held held_{.many = nullptr};
  std::uint32_t size_ = 0;
};

}  // namespace morvik::core
