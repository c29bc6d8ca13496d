// Jobs run on a pool of threads, their results taken in job order on the calling thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/result.h"

namespace velto {

// Runs `work(job, worker, slot)` for every job on `threads` workers (none: all on this
// thread) and hands each slot to `consume(job, slot)` in job order on this thread. The jobs
// are those `has_job` admits: it may block until job `i` is known, and once it answers false
// for `i` it answers false for every later job. At most `window` jobs are done or under way
// ahead of the consumer, so their slots (reused, buffers and all) bound the memory held. The
// first failure of `consume` stops the workers and is returned.
template <class Slot>
Result<void> run_ordered_while(const std::function<bool(std::size_t)>& has_job, unsigned threads,
                               std::size_t window,
                               const std::function<void(std::size_t, unsigned, Slot&)>& work,
                               const std::function<Result<void>(std::size_t, Slot&)>& consume) {
    if (threads == 0) {
        Slot slot;
        for (std::size_t i = 0; has_job(i); ++i) {
            work(i, 0, slot);
            VELTO_TRY(consume(i, slot));
        }
        return success();
    }
    window = std::max<std::size_t>(window, 1);
    std::vector<Slot> slots(window);
    std::vector<char> ready(window, 0);
    std::mutex m;
    std::condition_variable wake_workers, wake_consumer;
    std::size_t next = 0, consumed = 0;
    std::size_t count = static_cast<std::size_t>(-1);  // known once has_job first says no
    bool stop = false;

    auto worker = [&](unsigned w) {
        for (;;) {
            std::size_t job;
            {
                std::unique_lock lock(m);
                wake_workers.wait(
                    lock, [&] { return stop || next >= count || next < consumed + window; });
                if (stop || next >= count) return;
                job = next++;
            }
            if (!has_job(job)) {
                {
                    std::lock_guard lock(m);
                    count = std::min(count, job);
                }
                wake_consumer.notify_one();
                wake_workers.notify_all();
                return;
            }
            work(job, w, slots[job % window]);
            {
                std::lock_guard lock(m);
                ready[job % window] = 1;
            }
            wake_consumer.notify_one();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned w = 0; w < threads; ++w)
        pool.emplace_back(worker, w);

    Result<void> result = success();
    for (std::size_t i = 0; result; ++i) {
        {
            std::unique_lock lock(m);
            wake_consumer.wait(lock, [&] { return ready[i % window] != 0 || i >= count; });
            if (ready[i % window] == 0) break;
        }
        result = consume(i, slots[i % window]);
        {
            std::lock_guard lock(m);
            ready[i % window] = 0;
            ++consumed;
            if (!result) stop = true;
        }
        // One slot came free: one job can start.
        wake_workers.notify_one();
    }
    {
        std::lock_guard lock(m);
        stop = true;
    }
    wake_workers.notify_all();
    for (auto& t : pool)
        t.join();
    return result;
}

// run_ordered_while over the jobs [0, count).
template <class Slot>
Result<void> run_ordered(std::size_t count, unsigned threads, std::size_t window,
                         const std::function<void(std::size_t, unsigned, Slot&)>& work,
                         const std::function<Result<void>(std::size_t, Slot&)>& consume) {
    return run_ordered_while<Slot>([count](std::size_t i) { return i < count; },
                                   count <= 1 ? 0 : threads, window, work, consume);
}

}  // namespace velto
