// Preset text: the JSON form of a stop list and its settings, and the checks on text from outside.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "qel/common/tintara.h"

namespace qel {

// Pretty JSON with every value a string; "mastering_level", "white_level_idx" and "ind_id" only in mode 1.
std::string serialize(const std::vector<indicator_data>& stops, const tintara_settings& settings);

// Reads preset text into the list and the record. A missing optional key, or one of the wrong kind, reads
// as its default; a mode, unit, white level or anchor outside its table reads as a safe value; other
// numbers read as they are. Refused (reason logged, false, nothing changed): text that is not JSON, a
// number that is not finite, a missing colour object, "ranges" or stop colour, and a stop list that makes
// no table. One warning line names the values that were replaced. Nothing is thrown.
bool deserialize(const std::string& text, std::vector<indicator_data>& stops, tintara_settings& settings);

// The colour object {"r", "g", "b", "a"} of a vector, and back (a missing or unreadable channel is 0).
boost::property_tree::ptree ptree_vec4(const glm::vec4& v);
glm::vec4 ptree_to_vec4(const boost::property_tree::ptree& object);

// Limits on legacy presets. Each check returns an empty text or the reason for refusing.
constexpr int k_min_preset_stops = 2;
constexpr int k_max_preset_stops = 1024;  // one stop per table entry
std::string check_stops(const std::vector<indicator_data>& stops);
std::string check_mode(int mode);
std::string check_opacity(float opacity);

}  // namespace qel
