// Receiving side of the frame commands: prints one line per frame and waits for enough frames or the end.
#pragma once

#include <condition_variable>
#include <mutex>

#include "frame_pool.h"

namespace tool {

class frame_printer {
public:
    frame_printer();

    // The pool a frame receiver fills; each finalized frame prints
    // "frame w=.. h=.. format=.. flags=0x.. bytes=.. audio=.. fnv=.." on standard output.
    frame_pool& pool() { return pool_; }
    // The stream ended (the sender closed): a waiting call returns.
    void close();
    // Waits until `count` frames arrived (count < 0: no count), the stream closed, or `timeout_ms` passed
    // (timeout_ms < 0: no limit).
    void wait(long long count, long long timeout_ms);
    long long received() const;
    bool closed() const;

private:
    void print(const received_frame& frame);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    long long received_ = 0;
    bool closed_ = false;
    frame_pool pool_;
};

}  // namespace tool
