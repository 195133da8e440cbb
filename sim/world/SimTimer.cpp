/*
 * Runs queued jobs one at a time on a single detached thread, in order of due time. RunAfter adds
 * a job and starts the thread on first use; the thread sleeps until the earliest job is due or the
 * queue changes. One condition variable serves both the thread and WaitJobsDone, so it is notified
 * after each addition and each finished job.
 */
#include "SimTimer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "kwin32/extension.h"

namespace simworld {

namespace {

using Clock = std::chrono::steady_clock;

struct TimerQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::multimap<Clock::time_point, std::function<void()>> jobs;
  bool started = false;
  size_t running = 0;  // jobs taken off the queue and not yet returned

  void Run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      if (jobs.empty()) {
        changed.wait(guard);
        continue;
      }
      auto first = jobs.begin();
      if (Clock::now() < first->first) {
        changed.wait_until(guard, first->first);
        continue;
      }
      // Moved out first, since the erase destroys the entry.
      std::function<void()> job = std::move(first->second);
      jobs.erase(first);
      ++running;
      // A job may call RunAfter, which takes this lock, so it runs unlocked; the running count
      // keeps WaitJobsDone from returning meanwhile.
      guard.unlock();
      job();
      guard.lock();
      --running;
      changed.notify_all();
    }
  }
};

// Lives for the whole process: the thread may still be waiting at exit.
TimerQueue& Queue() {
  static TimerQueue* queue = new TimerQueue;
  return *queue;
}

}  // namespace

void RunAfter(DWORD moduleMs, std::function<void()> job) {
  TimerQueue& queue = Queue();
  auto due = Clock::now() + std::chrono::milliseconds(moduleMs == 0 ? 0 : kwin32::ScaleMs(moduleMs));
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.jobs.emplace(due, std::move(job));
  if (!queue.started) {
    queue.started = true;
    std::thread([&queue] { queue.Run(); }).detach();
  }
  queue.changed.notify_all();
}

size_t UnfinishedJobs() {
  TimerQueue& queue = Queue();
  std::lock_guard<std::mutex> guard(queue.lock);
  return queue.jobs.size() + queue.running;
}

bool WaitJobsDone(DWORD realLimitMs) {
  TimerQueue& queue = Queue();
  std::unique_lock<std::mutex> guard(queue.lock);
  return queue.changed.wait_for(guard, std::chrono::milliseconds(realLimitMs),
                                [&] { return queue.jobs.empty() && queue.running == 0; });
}

}  // namespace simworld
