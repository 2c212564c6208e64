// The LUT manager: parallel folder load, sorted entries, active index and the bounded preview image.
#include "kwel/color/lut_manager.h"

#include <algorithm>
#include <exception>
#include <future>

#include "kwel/color/lut_cache_file.h"
#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "kwel/fs/fs.h"

namespace kwel::color {

// Loads the .cube files of a folder in parallel into one shared list, and serves entries by index,
// an active choice and a small preview image. load_all clears the list, runs one load task per
// file, waits for them and sorts the result. load_mutex admits one folder load at a time, while
// list_mutex guards the list and is held only briefly, because the tasks need it to append.
// `loaded` turns true only after the sort, when the indices are settled.
lut_manager& lut_manager::instance() {
    static lut_manager manager;
    return manager;
}

std::string lut_manager::get_cache_filename(const std::string& path) {
    return lut_cache_filename(path);
}

void lut_manager::load_all(const std::string& new_folder) {
    std::lock_guard load_lock(load_mutex);
    // A path that is no directory leaves the current list as it is.
    if (!fs::is_directory(new_folder)) return;
    {
        // This lock ends with the block: each task takes list_mutex to append, so holding it
        // through the waits below would block them for good.
        std::lock_guard lock(list_mutex);
        if (new_folder == folder && loaded) return;
        luts.clear();
        loaded = false;
        folder = new_folder;
    }
    std::vector<std::string> paths;
    try {
        fs::enum_dir(
            new_folder, [&](const std::string& p) { paths.push_back(p); }, false);
    } catch (const std::exception& e) {
        core::log()->error("copy directory error: {}", e.what());
        std::lock_guard lock(list_mutex);
        // `loaded` is still false here, so a later call for the same folder scans it again.
        folder.clear();
        return;
    }
    std::vector<std::future<int>> tasks;
    for (const auto& p : paths) {
        const auto lower = core::string_utils::to_lower(p);
        if (!lower.ends_with(".cube") || !fs::is_regular_file(p)) continue;
        // async falls back to running the task on this thread when no thread can be started.
        tasks.push_back(
            std::async(std::launch::async | std::launch::deferred, [this, p] { return load(p, true); }));
    }
    // wait also runs a task that was deferred. It does not rethrow, so an exception in one task
    // does not stop the others from being collected.
    for (auto& t : tasks) t.wait();
    std::lock_guard lock(list_mutex);
    // Tasks append in the order they finish; sorting by path gives the same files the same indices
    // on each load.
    std::sort(luts.begin(), luts.end(), [](const auto& a, const auto& b) { return a->path < b->path; });
    loaded = true;
}

// Parses outside the lock, so that files load side by side, and locks only to append. load_slow
// stores the path before reading, so even an empty entry can be sorted. The returned index is the
// position at the time of the append.
int lut_manager::load(std::string path, bool use_cache) {
    auto entry = std::make_shared<lut>();
    // A file that fails to load still becomes an (empty) entry, unless its size line was rejected.
    bool size_line_rejected = false;
    entry->load_slow(path, use_cache, &size_line_rejected);
    if (size_line_rejected) return -1;
    std::lock_guard lock(list_mutex);
    luts.push_back(std::move(entry));
    return static_cast<int>(luts.size()) - 1;
}

// Returns shared ownership, so an entry stays usable by its holder after clear or a new folder
// load; null for an index outside the list.
std::shared_ptr<lut> lut_manager::get_lut(int index) {
    if (!loaded) load_all(std::string());  // waits for a folder load in progress
    std::lock_guard lock(list_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= luts.size()) return nullptr;
    return luts[static_cast<std::size_t>(index)];
}

// Copies the index and lets go of list_mutex before calling get_lut, which locks it again and may
// wait for tasks that need it.
std::shared_ptr<lut> lut_manager::get_active_lut() {
    int index = 0;
    {
        std::lock_guard lock(list_mutex);
        index = active;
    }
    return get_lut(index);
}

// Choosing the index that is already active succeeds before the range test, even on an empty list.
bool lut_manager::set_active(int index) {
    std::lock_guard lock(list_mutex);
    if (index == active) return true;
    if (index < 0 || static_cast<std::size_t>(index) >= luts.size()) return false;
    active = index;
    return true;
}

// The active index is kept, and resetting `loaded` makes the next load_all read the folder afresh.
void lut_manager::clear() {
    std::lock_guard lock(list_mutex);
    luts.clear();
    loaded = false;
    folder.clear();
}

// Maps an image pixel to the byte offset of its preview cell, or -1 when it has none. For an image
// twice as wide as the preview, pixel (5, 7) scales to (2.5, 3.5) and lands in column 2 of row 3.
std::int64_t lut_manager::preview_offset(std::uint32_t x, std::uint32_t y, std::uint32_t width) {
    if (width == 0) return -1;
    const float scale = static_cast<float>(k_preview_width) / static_cast<float>(width);
    const float sx = static_cast<float>(x) * scale;
    const float sy = static_cast<float>(y) * scale;
    // Both axes scale by the width, so a tall image reaches below the preview: such rows are dropped.
    if (!(sx < static_cast<float>(k_preview_width)) || !(sy < static_cast<float>(k_preview_height)))
        return -1;
    return 3 * static_cast<std::int64_t>(sx) + 3 * k_preview_width * static_cast<std::int64_t>(sy);
}

void lut_manager::fetch_preview(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t,
                                std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const {
    // Without a preview cell the three outputs keep the caller's values.
    const auto at = preview_offset(x, y, width);
    if (at < 0) return;
    red = preview[static_cast<std::size_t>(at)];
    green = preview[static_cast<std::size_t>(at) + 1];
    blue = preview[static_cast<std::size_t>(at) + 2];
}

void lut_manager::store_preview(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t,
                                std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // In an image wider than the preview several pixels share a cell, and the last one stored
    // wins.
    const auto at = preview_offset(x, y, width);
    if (at < 0) return;
    preview[static_cast<std::size_t>(at)] = red;
    preview[static_cast<std::size_t>(at) + 1] = green;
    preview[static_cast<std::size_t>(at) + 2] = blue;
}

}  // namespace kwel::color
