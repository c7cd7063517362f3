#include "platform/screen/x11/SliceWorkers.h"

#include <pthread.h>

namespace korvanto {

SliceWorkers::SliceWorkers(int threads) {
    for (int i = 1; i < threads; ++i)
        helpers_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "kv.convert");
            helperLoop();
        });
}

SliceWorkers::~SliceWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& helper : helpers_) helper.join();
}

bool SliceWorkers::runOne(std::unique_lock<std::mutex>& lock) {
    if (!job_ || next_ >= slices_) return false;
    const int slice = next_++;
    const auto* job = job_;
    lock.unlock();
    (*job)(slice);
    lock.lock();
    if (++finished_ == slices_) done_.notify_all();
    return true;
}

void SliceWorkers::run(int slices, const std::function<void(int)>& job) {
    if (slices <= 0) return;
    if (helpers_.empty() || slices == 1) {
        for (int i = 0; i < slices; ++i) job(i);
        return;
    }
    std::unique_lock lock(mutex_);
    job_ = &job;
    slices_ = slices;
    next_ = 0;
    finished_ = 0;
    lock.unlock();
    work_.notify_all();
    lock.lock();
    while (runOne(lock)) {
    }
    done_.wait(lock, [this] { return finished_ == slices_; });
    job_ = nullptr;
}

void SliceWorkers::helperLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || (job_ && next_ < slices_); });
        if (stopping_) return;
        while (runOne(lock)) {
        }
    }
}

}  // namespace korvanto
