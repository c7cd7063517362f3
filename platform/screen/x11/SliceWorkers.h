#pragma once
// A few helper threads that split one piece of work into slices with the thread that asks for it: the
// caller works on slices too and returns when every slice is done. Slices are claimed one at a time, so
// a helper the machine keeps waiting holds up at most the slice it took. Used by one thread at a time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanto {

class SliceWorkers {
public:
    // `threads` in all, the caller's included: `threads` - 1 helpers (none for 1 or less).
    explicit SliceWorkers(int threads);
    ~SliceWorkers();
    SliceWorkers(const SliceWorkers&) = delete;
    SliceWorkers& operator=(const SliceWorkers&) = delete;

    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Calls `job(i)` for every i in [0, slices), on the caller's and the helpers' threads, and returns
    // when all have returned. `job` must not throw.
    void run(int slices, const std::function<void(int)>& job);

private:
    void helperLoop();
    // Takes the next slice of the current job and runs it; false when none is left. `lock` holds mutex_.
    bool runOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;
    int slices_ = 0;
    int next_ = 0;
    int finished_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace korvanto
