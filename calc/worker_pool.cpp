// A fixed set of threads that run numbered tasks for the calculation.
#include "calc/worker_pool.h"

namespace korva {

worker_pool::worker_pool(int threads) {
  for (int w = 1; w < threads; ++w) threads_.emplace_back([this, w] { serve(w); });
}

worker_pool::~worker_pool() {
  {
    std::lock_guard lock(m_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void worker_pool::take_tasks(int worker) {
  std::unique_lock lock(m_);
  while (next_ < n_) {
    const int i = next_++;
    lock.unlock();
    try {
      (*task_)(i, worker);
    } catch (...) {
      lock.lock();
      errors_[static_cast<std::size_t>(i)] = std::current_exception();
      lock.unlock();
    }
    lock.lock();
    if (++finished_ == n_) done_.notify_all();
  }
}

void worker_pool::serve(int worker) {
  std::uint64_t seen = 0;
  while (true) {
    {
      std::unique_lock lock(m_);
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
    }
    take_tasks(worker);
  }
}

void worker_pool::run(int n, const std::function<void(int, int)>& task) {
  if (n <= 0) return;
  if (threads_.empty() || n == 1) {
    for (int i = 0; i < n; ++i) task(i, 0);
    return;
  }
  {
    std::lock_guard lock(m_);
    task_ = &task;
    n_ = n;
    next_ = 0;
    finished_ = 0;
    errors_.assign(static_cast<std::size_t>(n), nullptr);
    ++generation_;
  }
  wake_.notify_all();
  take_tasks(0);
  std::unique_lock lock(m_);
  done_.wait(lock, [&] { return finished_ == n_; });
  n_ = 0;
  task_ = nullptr;
  for (const std::exception_ptr& e : errors_)
    if (e) std::rethrow_exception(e);
}

int default_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace korva
