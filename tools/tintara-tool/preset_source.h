// Shared by the preset and lut subcommands: the preset a command line names, and the engine's last error.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <optional>
#include <string>

#include "command.h"
#include "input_file.h"
#include "kwel/core/command_line.h"
#include "kwel/core/logger.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_presets.h"

namespace tool {

// Routes the process logger into memory while it lives, so that a command can print why the engine refused.
class engine_errors {
public:
    engine_errors() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1)) {
        m_sink->set_pattern("%v");
        auto logger = std::make_shared<spdlog::logger>("tool", m_sink);
        logger->set_level(spdlog::level::err);
        m_saved = kwel::core::s_logger;
        kwel::core::s_logger = logger;
    }
    ~engine_errors() { kwel::core::s_logger = m_saved; }
    engine_errors(const engine_errors&) = delete;
    engine_errors& operator=(const engine_errors&) = delete;

    // The last error message on one line in the user's words, or a fallback when nothing was logged.
    std::string last(const std::string& fallback) const {
        auto lines = m_sink->last_formatted();
        return lines.empty() ? fallback : plain_reason(lines.back());
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
    std::shared_ptr<spdlog::logger> m_saved;
};

// "  0  R3D\n  1  ..." : the built-in presets by number and name, for help texts.
inline std::string builtin_preset_list() {
    std::string list;
    for (int i = 0; i < qel::builtin_preset_count; ++i)
        list += (i < 10 ? "    " : "   ") + std::to_string(i) + "  " + qel::preset_name[i] + "\n";
    return list;
}

// Where a command's preset comes from: "--builtin N", "--default" or, where allowed, "--preset FILE".
struct preset_source {
    std::optional<int> builtin;
    std::string file;
    bool given = false;

    // Takes option i (and its value) when it names a source; sets error on a bad or second source.
    bool take(const arguments& args, std::size_t& i, bool files_allowed, std::string& error) {
        const auto& opt = args[i];
        if (opt != "--builtin" && opt != "--default" && !(files_allowed && opt == "--preset")) return false;
        if (given)
            error = files_allowed ? "give only one of --builtin N, --default and --preset FILE"
                                  : "give only one of --builtin N and --default";
        given = true;
        if (opt == "--default") return true;
        if (i + 1 >= args.size()) {
            error = opt + " needs a value";
            return true;
        }
        const auto& value = args[++i];
        if (opt == "--preset") {
            file = value;
            return true;
        }
        const auto number = parse_integer(value);
        if (!number || *number < 0 || *number >= qel::builtin_preset_count)
            error = kwel::core::command_line::bad_value("--builtin", "a preset number 0..15", value);
        else
            builtin = static_cast<int>(*number);
        return true;
    }

    // Loads the preset into the engine; false after printing why.
    bool load(qel::tintara& engine, qel::tintara_settings& settings) const {
        if (builtin) engine.load_legacy_preset(*builtin);
        if (file.empty()) return true;
        if (const auto problem = input_file_problem(file); !problem.empty()) {
            std::fprintf(stderr, "tintara-tool: cannot import %s: %s\n", file.c_str(), problem.c_str());
            return false;
        }
        engine_errors errors;
        if (engine.import_preset(file, settings)) return true;
        std::fprintf(stderr, "tintara-tool: cannot import %s: not a preset file (%s)\n", file.c_str(),
                     errors.last("unreadable").c_str());
        return false;
    }
};

}  // namespace tool
