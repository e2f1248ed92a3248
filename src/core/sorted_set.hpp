#pragma once

// A set held as one vector of its elements in order: an element costs
// itself, where a tree node costs three pointers, a colour and an
// allocation of its own beside it. Elements are meant to come in order, as
// a validation's keys do: each then lands at the end. One that comes out of
// order moves every element after its place.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace morvik::core {

template <class T>
class SortedSet {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  SortedSet() = default;
  SortedSet(std::initializer_list<T> elements) {
    for (const T& element : elements) insert(element);
  }

  const_iterator begin() const noexcept { return elements_.begin(); }
  const_iterator end() const noexcept { return elements_.end(); }
  std::size_t size() const noexcept { return elements_.size(); }
  bool empty() const noexcept { return elements_.empty(); }
  bool contains(const T& element) const { return std::binary_search(elements_.begin(), elements_.end(), element); }

  // Adds an element unless an equal one is held; answers whether it did.
  bool insert(T element) {
    if (elements_.empty() || elements_.back() < element) {
      elements_.push_back(std::move(element));
      return true;
    }
    const auto at = std::lower_bound(elements_.begin(), elements_.end(), element);
    if (*at == element) return false;
    elements_.insert(at, std::move(element));
    return true;
  }

  bool operator==(const SortedSet&) const = default;

 private:
  std::vector<T> elements_;
};

}  // namespace morvik::core
