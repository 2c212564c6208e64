// Preset text: the JSON form of a stop list and its settings, and the checks on text from outside.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "qel/common/tintara.h"

namespace qel {

// Pretty JSON with every value a string; "mastering_level", "white_level_idx" and "ind_id" only in mode 1.
std::string serialize(const std::vector<indicator_data>& stops, const tintara_settings& settings);

// Reads preset text into the list and the record. A missing optional key, or one of the wrong kind or not
// finite, reads as its default (a colour channel as 0); a mode, unit, white level or anchor outside its
// table reads as a safe value; other numbers read as they are. "ranges" is read element by element, or
// member by member when it is an object. Refused (reason logged, false, nothing changed): text longer than
// k_max_preset_text, text that is not JSON, a missing colour object, "ranges" or stop colour, and fewer
// stops than a table needs. One warning line names the values that were replaced. Nothing is thrown.
bool deserialize(const std::string& text, std::vector<indicator_data>& stops, tintara_settings& settings);

// The colour object {"r", "g", "b", "a"} of a vector, and back (a missing or unreadable channel is 0).
boost::property_tree::ptree ptree_vec4(const glm::vec4& v);
glm::vec4 ptree_to_vec4(const boost::property_tree::ptree& object);

// Rules shared with the legacy reader.
// Preset text beyond this size is refused before it is parsed: editors write a few kilobytes, and a longer
// text would only cost the memory and time of its stops.
constexpr std::size_t k_max_preset_text = std::size_t{4} << 20;
// The reason for refusing preset text of `size` bytes, or an empty text when it may be read.
std::string check_text_size(std::size_t size);
// The whole text of a preset file: a regular file of at most k_max_preset_text bytes, refused unread when
// larger. Empty, with the reason, when the file cannot be read, is refused or is empty.
std::string load_preset_file(const std::string& path, std::string& reason);
constexpr std::size_t k_min_preset_stops = 2;  // a table brackets with two stops
// The reason for refusing a list of `count` stops, or an empty text.
std::string check_stop_count(std::size_t count);
// A value outside lo..hi reads as `safe`; the note naming it ("\"key\" 7 lies outside 0..4, read as 0"),
// or an empty text when the value stands.
std::string limit_value(const std::string& key, std::int32_t& value, int lo, int hi, std::int32_t safe);

}  // namespace qel
