// One job at a time on a thread of its own, beside the caller's: the files' side of a transfer
// (reading ahead, writing behind, syncing) runs while the card's side goes on.
#ifndef QVTOOL_BESIDE_H
#define QVTOOL_BESIDE_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qvtool {

class Beside {
  public:
    Beside() : thread_([this] { Loop(); }) {}
    // Waits for the job that runs; its error goes unheard, as the caller leaves for its own.
    ~Beside() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !busy_; });
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Beside(const Beside &) = delete;
    Beside &operator=(const Beside &) = delete;

    // Waits for the job before (throwing its error), then starts job.
    void Run(std::function<void()> job) {
        Wait();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(job);
            busy_ = true;
        }
        changed_.notify_all();
    }
    // Waits for the job; throws what it threw.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

  private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stop_; });
            if (!busy_)
                return;
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            std::exception_ptr error;
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
            job = nullptr; // what the job holds goes here, not on the caller's thread
            lock.lock();
            error_ = error;
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false, stop_ = false;
    std::exception_ptr error_;
    std::thread thread_; // last: it starts once the rest is there
};

} // namespace qvtool

#endif
