// A first-in first-out queue that keeps its room: taking from the front moves an
// index, and the items move down only once most of the room is taken, so a queue
// that is filled and emptied in turn allocates nothing after its first fill.
#pragma once
#include <cstddef>
#include <vector>

namespace simcommon {

template <class T>
class Fifo {
 public:
  using iterator = typename std::vector<T>::iterator;

  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  T& front() { return items_[head_]; }
  void push_back(const T& item) { items_.push_back(item); }
  void pop_front() {
    items_[head_++] = T{};  // what it held goes now, not when its room is reused
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    } else if (head_ >= 64 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + (std::ptrdiff_t)head_);
      head_ = 0;
    }
  }
  iterator begin() { return items_.begin() + (std::ptrdiff_t)head_; }
  iterator end() { return items_.end(); }
  iterator erase(iterator at) {
    iterator next = items_.erase(at);
    if (empty()) {
      items_.clear();
      head_ = 0;
      return items_.end();
    }
    return next;
  }

 private:
  std::vector<T> items_;
  size_t head_ = 0;
};

}  // namespace simcommon
