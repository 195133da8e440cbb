// A thread that runs the jobs a test hands it, one at a time, so that a test can
// make several threads trace in an order it chooses.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace diagtest {

class Worker {
 public:
  Worker() : thread_([this] { Run(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Runs the job on this worker; false when it did not finish within the limit.
  bool Do(std::function<void()> job, int limitMs = 20000) {
    std::unique_lock<std::mutex> lock(lock_);
    unsigned long ticket = ++queued_;
    jobs_.push_back(std::move(job));
    wake_.notify_all();
    return done_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return finished_ >= ticket; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      ++finished_;
      done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  unsigned long queued_ = 0;
  unsigned long finished_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace diagtest
