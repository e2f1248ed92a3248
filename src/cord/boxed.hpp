#pragma once

// A value kept behind a pointer, so that a variant with it as one of its
// alternatives stays two words wide. Copies are deep; an empty value takes
// no heap at all. A box may instead borrow an equal value that another box
// holds: the many records of one block that name one value hold it once.

#include <compare>
#include <cstdint>
#include <utility>

namespace morvik::cord {

template <class T>
class Boxed {
  static_assert(alignof(T) >= 2, "the lowest bit of the value's address marks a borrowed one");

 public:
  Boxed() noexcept = default;
  Boxed(T value) { set(std::move(value)); }
  template <class V = T>
  Boxed(std::initializer_list<typename V::value_type> items) : Boxed(T(items)) {}
  Boxed(const Boxed& other) { set(*other); }
  Boxed(Boxed&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  Boxed& operator=(const Boxed& other) {
    if (this != &other) *this = Boxed(other);
    return *this;
  }
  Boxed& operator=(Boxed&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  ~Boxed() { release(); }

  const T& operator*() const noexcept { return word_ != 0 ? *value() : none(); }
  // Whether the value takes a box: an empty value made so takes none.
  bool boxed() const noexcept { return word_ != 0; }
  const T* operator->() const noexcept { return &**this; }
  // The value to change in place; boxed, and this box's own, from here on.
  T& edit() {
    if (word_ == 0) {
      word_ = reinterpret_cast<std::uintptr_t>(new T());
    } else if (borrows()) {
      word_ = reinterpret_cast<std::uintptr_t>(new T(*value()));
    }
    return *value();
  }

  // Drops this box's value for `other`'s, which must be equal to it, and
  // which this box borrows from then on: the box holding it must outlive
  // this one and wherever it is moved to (boxes in one block of records
  // that live and die together). A copy holds a value of its own.
  void borrow(const Boxed& other) noexcept {
    if (this == &other || other.word_ == 0) return;
    release();
    word_ = other.word_ | kBorrowed;
  }
  bool borrows() const noexcept { return (word_ & kBorrowed) != 0; }

  friend bool operator==(const Boxed& a, const Boxed& b) { return *a == *b; }
  friend auto operator<=>(const Boxed& a, const Boxed& b) { return *a <=> *b; }

 private:
  static constexpr std::uintptr_t kBorrowed = 1;

  // The value's address, 0 while the value is empty; kBorrowed set when
  // another box holds it.
  std::uintptr_t word_ = 0;

  T* value() const noexcept { return reinterpret_cast<T*>(word_ & ~kBorrowed); }
  static const T& none() noexcept {
    static const T none{};
    return none;
  }
  void set(T value) {
    if (value == T{}) return;
    word_ = reinterpret_cast<std::uintptr_t>(new T(std::move(value)));
  }
  void release() noexcept {
    if (word_ != 0 && !borrows()) delete value();
    word_ = 0;
  }
};

}  // namespace morvik::cord
