// The process-wide list of colour LUTs read from one folder of .cube files, with a small preview image.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kwel/color/lut.h"

namespace kwel::color {

class lut_manager {
public:
    static constexpr std::uint32_t k_preview_width = 320;
    static constexpr std::uint32_t k_preview_height = 240;

    static lut_manager& instance();

    // Loads every ".cube" file (any case) of the folder, one level deep, in parallel, sorted by path.
    // A path that is not a folder changes nothing; loading the loaded folder again does nothing.
    void load_all(const std::string& folder);
    // Reads one file into a new entry (a file that fails to load gives an empty entry); the entry's index, or
    // -1 and no entry when the file's size line was rejected (its number text is no unsigned decimal number).
    int load(std::string path, bool use_cache);
    std::shared_ptr<lut> get_lut(int index);
    std::shared_ptr<lut> get_active_lut();
    bool set_active(int index);
    void clear();

    // One pixel of the 320 x 240 RGB preview, at (x, y) of an image `width` wide scaled to 320 across.
    // Positions outside the preview are ignored (fetch leaves the outputs unchanged).
    void fetch_preview(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const;
    void store_preview(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       std::uint8_t red, std::uint8_t green, std::uint8_t blue);

    // The cache file name of a .cube source path.
    static std::string get_cache_filename(const std::string& path);

private:
    lut_manager() = default;
    // Byte offset of a preview position, or -1 when it falls outside.
    static std::int64_t preview_offset(std::uint32_t x, std::uint32_t y, std::uint32_t width);

    std::vector<std::shared_ptr<lut>> luts;
    std::atomic<bool> loaded{false};
    std::int32_t active = -1;
    std::string folder;
    mutable std::mutex list_mutex;  // luts, loaded, folder, active
    std::mutex load_mutex;          // held for a whole load_all
    std::array<std::uint8_t, k_preview_width * k_preview_height * 3> preview{};
};

}  // namespace kwel::color
