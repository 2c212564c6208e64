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
// member by member when it is an object. Refused (reason logged, false, nothing changed): text that is not
// JSON, a missing colour object, "ranges" or stop colour, and fewer stops than a table needs. One warning
// line names the values that were replaced. Nothing is thrown.
bool deserialize(const std::string& text, std::vector<indicator_data>& stops, tintara_settings& settings);

// The colour object {"r", "g", "b", "a"} of a vector, and back (a missing or unreadable channel is 0).
boost::property_tree::ptree ptree_vec4(const glm::vec4& v);
glm::vec4 ptree_to_vec4(const boost::property_tree::ptree& object);

// Rules shared with the legacy reader.
constexpr std::size_t k_min_preset_stops = 2;  // a table brackets with two stops
// The reason for refusing a list of `count` stops, or an empty text.
std::string check_stop_count(std::size_t count);
// A value outside lo..hi reads as `safe`; the note naming it ("\"key\" 7 lies outside 0..4, read as 0"),
// or an empty text when the value stands.
std::string limit_value(const std::string& key, std::int32_t& value, int lo, int hi, std::int32_t safe);

}  // namespace qel
