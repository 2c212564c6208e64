// Reads and writes "config.ini"; reading never fails for the caller, every problem is logged.
#pragma once

#include <string>

#include "qel/common/program_config.h"

namespace qel {

class ConfigUtils {
public:
    static OfxConfig read_tintara_ofx_config();
    // Always reads the product folder's "config.ini"; the folder name is not used.
    static OfxConfig read_ofx_config(const std::string& folder_name);
    // The record of a file's text: per-key fallbacks to the defaults, never raises.
    static OfxConfig parse_ofx_config(const std::string& text);

    static void save_tintara_ofx_config(OfxConfig config);
    // Writes the product folder's file and the copies inside the sandbox containers that hold the folder.
    static void save_ofx_config(const std::string& folder_name, OfxConfig config);
    // Writes one file; true when it was written. Never raises.
    static bool save_ofx_config_in(const OfxConfig& config, const std::string& path);
    // The file's text for a record: the 17 keys in the file's order, one key=value line each.
    static std::string format_ofx_config(const OfxConfig& config);
};

}  // namespace qel
