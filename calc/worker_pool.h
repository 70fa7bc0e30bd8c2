// A fixed set of threads that run numbered tasks for the calculation.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korva {

class worker_pool {
 public:
  // threads counts the calling thread: 1 runs every task inline.
  explicit worker_pool(int threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }

  // Runs task(i, worker) for i = 0..n-1, each once, on the pool and the
  // calling thread (worker 0..size()-1), and returns when all are done.
  // An exception of a task is rethrown here (that of the lowest i).
  void run(int n, const std::function<void(int task, int worker)>& task);

 private:
  void serve(int worker);
  void take_tasks(int worker);

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* task_ = nullptr;
  int n_ = 0, next_ = 0, finished_ = 0;
  std::uint64_t generation_ = 0;
  bool quit_ = false;
  std::vector<std::exception_ptr> errors_;
};

// Threads of the machine's cores (at least 1).
int default_thread_count();

}  // namespace korva
