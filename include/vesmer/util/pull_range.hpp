// `PullRange<Derived, T>`: the single-pass input range of a sequence pulled by hand through
// `Derived::next()`, which returns std::optional<T> (nullopt: the sequence has ended). The range
// holds the item last pulled; an iterator refers to its range, which must outlive it, and each
// increment pulls once. One thread at a time, like the sequence itself.
//
// Example:
//   class Countdown : public PullRange<Countdown, int> {
//    public:
//     std::optional<int> next() { return n_ > 0 ? std::optional(n_--) : std::nullopt; }
//     int n_ = 3;
//   };
//   for (int i : Countdown()) use(i);  // 3, 2, 1
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>

namespace vesmer {

template <class Derived, class T>
class PullRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    explicit iterator(PullRange* range) : range_(range) { ++*this; }
    T& operator*() const { return *range_->current_; }
    T* operator->() const { return &*range_->current_; }
    iterator& operator++() {
      range_->current_ = static_cast<Derived*>(range_)->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.at_end(); }

   private:
    bool at_end() const { return range_ == nullptr || !range_->current_.has_value(); }

    PullRange* range_ = nullptr;
  };

  // Pulls the first item. One pass only, like every input range.
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  std::optional<T> current_;
};

}  // namespace vesmer
