// tintara-ofxhost: loads an OFX bundle and prints its description or an instance's parameters, or renders a
// raw picture through it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "kwel/core/command_line.h"
#include "tools/ofx_host/host.h"
#include "tools/ofx_host/plugin_start.h"
#include "tools/ofx_host/render_job.h"
#include "tools/ofx_host/report.h"

namespace {

namespace cl = kwel::core::command_line;

// Turns a command line into one run of the test host and its exit status. main lets the help text
// answer first, parse fills an arguments value and checks it for the chosen command, and run acts
// on it. A render is handed whole to run_render, while describe and params share one path: open
// the bundle, start the plug-in, print a report, unload. Usage mistakes end before the bundle is
// opened, except for an edit naming a parameter or value the plug-in does not take, which shows
// only once an instance exists.
constexpr const char k_program[] = "tintara-ofxhost";

// The ranges, words and defaults in these texts are repeated by hand from parse and
// parse_render_option, so a change to an accepted value has to be made in both places.
std::vector<cl::command> commands() {
    const std::string common =
        "  --bundle DIR       the plug-in bundle, e.g. build/plugins/Tintara4.ofx.bundle (required)\n"
        "  --host-name NAME   the host name the plug-in sees (default TintaraTestHost)\n";
    return {
        {"describe", "describe --bundle DIR [--host-name NAME] [--context filter|general|paint]",
         "Loads the bundle and prints the plug-in's description in a context.\n" + common +
             "  --context C        filter (default), general or paint\n"},
        {"params",
         "params --bundle DIR [--host-name NAME] [--set NAME=VALUE ...] [--press NAME ...] "
         "[--in FILE --size WxH [--depth float|short|byte]] [--editor-script FILE]",
         "Creates an instance, sets parameters and presses buttons in order, and prints the parameters.\n" +
             common +
             "  --set NAME=VALUE   sets a parameter (repeatable)\n"
             "  --press NAME       presses a push-button parameter (repeatable)\n"
             "  --in FILE, --size WxH, --depth D   a raw frame for the Source and Output clips (W and H\n"
             "                     1..32768; depth float (default), short or byte)\n"
             "  --editor-script FILE   input script played into the preset editor's window\n"},
        {"render",
         "render --bundle DIR --in FILE --out FILE --size WxH [--depth float|short|byte] "
         "[--components rgba|rgb|alpha] [--path cpu|opencl|metal] [--preset FILE] [--host-name NAME] "
         "[--frames N] [--row-padding BYTES]",
         "Renders a raw picture (packed rows, row 0 at the bottom) through the plug-in and writes the "
         "result.\n" +
             common +
             "  --in FILE, --out FILE   the raw input and output pictures (required)\n"
             "  --size WxH         W and H 1..32768 (required)\n"
             "  --depth D          float (default), short or byte\n"
             "  --components C     rgba (default), rgb or alpha\n"
             "  --path P           cpu (default; the plug-in passes frames through there), opencl or metal\n"
             "                     (the host's GPU queue, where the colour coding runs)\n"
             "  --preset FILE      preset text for the plug-in's preset parameter\n"
             "  --frames N         frames to render at 24 per second, 1..100000 (default 1)\n"
             "  --row-padding B    bytes after each row of the host's frames, 0..65536 (default 0)\n"},
    };
}

// One --set or --press. Both kinds share a single list so that their order on the command line
// survives, and value stays empty for a press.
struct edit {
    bool press;
    std::string name;
    std::string value;
};

// The parsed command line. The defaults here hold for options that were not given, and a command
// reads only the members that concern it.
struct arguments {
    std::string command;
    std::string bundle;
    std::string host_name = "TintaraTestHost";
    std::string context = kOfxImageEffectContextFilter;
    std::vector<edit> edits;
    ofx_host::render_job render;  // also the Source frame of params (--in, --size, --depth)
    std::string editor_script;
};

// Leaves context as it was when the word is unknown.
bool context_from_word(const std::string& word, std::string& context) {
    if (word == "filter")
        context = kOfxImageEffectContextFilter;
    else if (word == "general")
        context = kOfxImageEffectContextGeneral;
    else if (word == "paint")
        context = kOfxImageEffectContextPaint;
    else
        return false;
    return true;
}

// A whole decimal number in [low, high].
bool number_from_text(const std::string& text, int low, int high, int& number) {
    // Nine digits at most keep std::stoi inside int, as 999999999 is below 2147483647. Signs,
    // spaces and an empty text are refused here, while leading zeros pass, so "007" reads as 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Written before the range check, so callers must go by the result and not by number alone.
    number = std::stoi(text);
    return number >= low && number <= high;
}

bool size_from_text(const std::string& text, int& width, int& height) {
    // Splits at the first x: "1920x1080" gives 1920 and 1080, while "10x20x30" leaves "20x30" for
    // the height, which fails on its letter. Width may already be stored when the height is
    // refused.
    const size_t x = text.find('x');
    return x != std::string::npos && number_from_text(text.substr(0, x), 1, 32768, width) &&
           number_from_text(text.substr(x + 1), 1, 32768, height);
}

// Takes one render option; what the option expects when the value is refused, "" for an unknown option.
std::optional<std::string> parse_render_option(const std::string& option, const std::string& value,
                                               ofx_host::render_job& job) {
    // Maps a check to the result parse expects: no value when the option was taken, otherwise the
    // text that tells the user what is allowed.
    const auto check = [](bool ok, const char* expected) {
        return ok ? std::nullopt : std::optional<std::string>(expected);
    };
    if (option == "--in") {
        job.input = value;
    } else if (option == "--out") {
        job.output = value;
    } else if (option == "--size") {
        return check(size_from_text(value, job.width, job.height), "WxH with W and H 1..32768");
    } else if (option == "--depth") {
        return check(ofx_host::depth_from_word(value, job.depth), "float, short or byte");
    } else if (option == "--components") {
        return check(ofx_host::components_from_word(value, job.components), "rgba, rgb or alpha");
    } else if (option == "--path") {
        // Stored before it is checked, which does no harm because a refusal ends the run in parse.
        job.path = value;
        return check(value == "cpu" || value == "opencl" || value == "metal", "cpu, opencl or metal");
    } else if (option == "--preset") {
        job.preset = value;
    } else if (option == "--frames") {
        return check(number_from_text(value, 1, 100000, job.frames), "a number 1..100000");
    } else if (option == "--row-padding") {
        return check(number_from_text(value, 0, 65536, job.row_padding), "a number 0..65536");
    } else {
        // An optional holding an empty string, not an empty optional: parse tells an unknown
        // option from an accepted one by this difference.
        return std::string();
    }
    return std::nullopt;
}

// Fills `args` from the command line after the command's name; the exit status of a usage error.
std::optional<int> parse(const std::string& command, const cl::arguments& words, arguments& args) {
    args.command = command;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& option = words[i];
        // Options come in pairs with their value, so a last word without a partner is reported as
        // a missing value even if the option itself is unknown.
        if (i + 1 >= words.size()) return cl::usage_error(k_program, "missing value for " + option);
        // The step past the value happens here, so the next word is taken as it stands, even when
        // it starts with dashes.
        const std::string& value = words[++i];
        std::optional<std::string> refused;
        // For render, everything but the two shared options goes to parse_render_option. An option
        // of another command, such as --set, therefore comes back as unknown.
        if (command == "render" && option != "--bundle" && option != "--host-name") {
            refused = parse_render_option(option, value, args.render);
        } else if (option == "--bundle") {
            args.bundle = value;
        } else if (option == "--host-name") {
            args.host_name = value;
        } else if (option == "--context" && command == "describe") {
            if (!context_from_word(value, args.context)) refused = "filter, general or paint";
        } else if (option == "--set" && command == "params") {
            // Only the first equals sign separates, so "a=b=c" sets a to "b=c" and "a=" sets an
            // empty text. "=x" has no name and is refused.
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
                refused = "NAME=VALUE";
            else
                args.edits.push_back({false, value.substr(0, eq), value.substr(eq + 1)});
        } else if (option == "--press" && command == "params") {
            args.edits.push_back({true, value, {}});
        } else if ((option == "--in" || option == "--size" || option == "--depth") && command == "params") {
            // Reuses the render job's fields for the Source frame, so size and depth are checked
            // by the same rules as in render.
            refused = parse_render_option(option, value, args.render);
        } else if (option == "--editor-script" && command == "params") {
            args.editor_script = value;
        } else {
            refused = std::string();
        }
        // The empty text means that no branch knew the option. It has to be tested before the
        // general refusal below, which would otherwise print a message with nothing after
        // "expected".
        if (refused && refused->empty())
            return cl::usage_error(k_program, command + ": unknown option \"" + option + "\"");
        if (refused) return cl::usage_error(k_program, cl::bad_value(option, *refused, value));
    }
    // Required options are checked after the loop, so they may stand in any order.
    if (args.bundle.empty()) return cl::usage_error(k_program, command + " needs --bundle DIR");
    if (command != "render") {
        // A Source frame needs its file and its size.
        if (args.render.input.empty() != (args.render.width == 0))
            return cl::usage_error(k_program, "params needs --in FILE and --size WxH together");
        return std::nullopt;
    }
    // run_render receives only the job, so the shared options are copied into it.
    args.render.bundle = args.bundle;
    args.render.host_name = args.host_name;
    if (args.render.input.empty()) return cl::usage_error(k_program, "render needs --in FILE");
    if (args.render.output.empty()) return cl::usage_error(k_program, "render needs --out FILE");
    if (args.render.width <= 0) return cl::usage_error(k_program, "render needs --size WxH");
    return std::nullopt;
}

// An action the plug-in did not accept, with the errors it posted from log entry `from` on.
int fail(const ofx_host::host& host, size_t from, const std::string& action, OfxStatus status) {
    return cl::runtime_error(k_program,
                             ofx_host::action_failure(action, status, ofx_host::posted_errors(host, from)));
}

// A refused --set or --press in the user's words: the parameter that is not there, or the values it takes.
int edit_failure(const ofx_host::host& host, size_t from, ofx_host::effect& instance, const edit& e,
                 OfxStatus status) {
    // Rebuilds the option as the user typed it, so the message points at the right one when
    // several were given.
    const std::string option = e.press ? "--press " + e.name : "--set " + e.name + "=" + e.value;
    // An unknown name is the user's mistake and becomes a usage error, unlike a failure inside the
    // plug-in.
    if (status == kOfxStatErrUnknown)
        return cl::usage_error(k_program, option + ": the plug-in has no " +
                                              (e.press ? "push button" : "parameter with a value") +
                                              " named \"" + e.name + "\" (\"params\" lists them)");
    // Looked up for its accepted values. If nothing is found, or the status is another one, the
    // general failure below reports the plug-in's own messages.
    const ofx_host::param* p = instance.params().find(e.name);
    if (status == kOfxStatErrValue && p)
        return cl::usage_error(k_program, option + ": " + e.name + " takes " + p->accepted_values() +
                                              ", got \"" + e.value + "\"");
    return fail(host, from, (e.press ? "pressing " : "setting ") + e.name, status);
}

// Reports go to the original standard output; whatever the plug-in prints goes to standard error.
FILE* report_stream() {
    // The initializer of a local static runs once, so later calls return the same stream and do
    // not redirect again.
    static FILE* s_stream = [] {
        // The order matters: the original output is duplicated before dup2 replaces it, and text
        // already buffered in stdout is flushed while it can still reach its old target.
        const int fd = dup(STDOUT_FILENO);
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        // Without a duplicate or a stream for it, reports fall back to standard error.
        FILE* stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
        return stream ? stream : stderr;
    }();
    return s_stream;
}

int run(const arguments& args) {
    // Called before the bundle is opened, so that output from the plug-in's loading code is
    // already redirected.
    FILE* out = report_stream();
    if (args.command == "render") return ofx_host::run_render(args.render, out);
    // The plug-in's modal windows take their input from the script (the shell reads this variable).
    if (!args.editor_script.empty()) setenv("TINTARA_INPUT_SCRIPT", args.editor_script.c_str(), 1);
    ofx_host::host_options options;
    options.name = args.host_name;
    ofx_host::host host(options);
    std::string error;
    if (!host.open_bundle(args.bundle, error))
        return cl::runtime_error(k_program, "--bundle " + args.bundle + ": " + error);
    // Describe passes no place for an instance to start_plugin. Params does, and uses the default
    // filter context because parse accepts --context only with describe.
    const bool describing = args.command == "describe";
    ofx_host::effect* instance = nullptr;
    if (const std::string failure =
            ofx_host::start_plugin(host, args.context, describing ? nullptr : &instance);
        !failure.empty())
        return cl::runtime_error(k_program, failure);
    // Counts the log entries first, so a failure shows only the errors posted during the unload.
    // The result is the exit status of the whole run.
    const auto unload = [&] {
        const size_t before = host.messages().size();
        const OfxStatus s = host.unload();
        return ofx_host::accepted(s) ? 0 : fail(host, before, "unloading the plug-in", s);
    };
    if (describing) {
        std::fputs(ofx_host::describe_report(host, args.context).c_str(), out);
        // Flushed before unloading, so the report is out whatever the plug-in does while it shuts
        // down.
        std::fflush(out);
        return unload();
    }
    // The frame is connected before the edits, so a button pressed below already finds its source
    // picture.
    if (!args.render.input.empty()) {
        std::string error;
        if (!ofx_host::connect_source(*instance, args.render, error)) {
            std::fprintf(stderr, "tintara-ofxhost: %s\n", error.c_str());
            return 1;
        }
    }
    // Applies the edits in command-line order and stops at the first refusal, without printing a
    // report. Counting the log entries before each one keeps messages of earlier edits out of its
    // error.
    for (const edit& e : args.edits) {
        const size_t before = host.messages().size();
        const OfxStatus status =
            e.press ? host.press(*instance, e.name) : host.set_param(*instance, e.name, e.value);
        if (!ofx_host::accepted(status)) return edit_failure(host, before, *instance, e, status);
    }
    // Printed after the last edit, so it shows the values the edits left behind.
    std::fputs(ofx_host::params_report(host, *instance).c_str(), out);
    std::fflush(out);
    return unload();
}

}  // namespace

int main(int argc, char** argv) {
    // Drops the program's name, so the command is the first word and its options follow.
    const cl::arguments words(argv + 1, argv + argc);
    if (const auto status = cl::answer_help(
            k_program,
            "Test OpenFX host: loads a bundle, describes it, sets parameters or renders through it.",
            commands(), words))
        return *status;
    // Declared outside the try block because the handler reads the frame size from it.
    arguments args;
    if (const auto status = parse(words[0], cl::arguments(words.begin() + 1, words.end()), args))
        return *status;
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        // Frames of --size are allocated whole; a size the machine cannot hold ends the run, not the process.
        const std::string frame = args.render.width > 0
                                      ? " for frames of --size " + std::to_string(args.render.width) + "x" +
                                            std::to_string(args.render.height)
                                      : "";
        // Width is above 0 only once a --size was taken, so the size is named only when the user
        // gave one.
        return cl::runtime_error(k_program, "not enough memory" + frame);
    }
}
