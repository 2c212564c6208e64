// The races a user runs against root: two names that keep trading places, and, against a removal, a folder
// of their own, filled with files named like those of a folder they may not change, that keeps trading
// places with a link to that folder.
#pragma once

#include <atomic>
#include <string>

namespace test_support {

// In `folder` (which must be the caller's to change): makes "<name>" a folder holding files named like the
// entries of `target`, and "<name>.link" a link to `target`, then exchanges the two names with
// renameat2(RENAME_EXCHANGE) for ever, counting the exchanges in `exchanges` (shared memory). Whatever a
// removal took away is made again. Returns only on an unexpected failure (its errno value).
int swap_folder_with_link(const std::string& folder, const std::string& name, const std::string& target,
                          std::atomic<long>* exchanges);

// Exchanges the entries `first` and `second` with renameat2(RENAME_EXCHANGE) for ever, counting the exchanges
// in `exchanges` (shared memory). Returns only on a failure (its errno value).
int exchange_for_ever(const std::string& first, const std::string& second, std::atomic<long>* exchanges);

// A counter in memory shared with forked children; unmapped when the object goes.
class shared_counter {
public:
    shared_counter();
    ~shared_counter();
    shared_counter(const shared_counter&) = delete;
    shared_counter& operator=(const shared_counter&) = delete;
    std::atomic<long>* get() const { return m_count; }

private:
    std::atomic<long>* m_count;
};

}  // namespace test_support
