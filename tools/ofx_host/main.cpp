// tintara-ofxhost: loads an OFX bundle and prints its description or an instance's parameters, or renders a
// raw picture through it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ofx_host/host.h"
#include "tools/ofx_host/render_job.h"
#include "tools/ofx_host/report.h"

namespace {

constexpr const char kUsage[] =
    "usage: tintara-ofxhost describe --bundle DIR [--host-name NAME] [--context filter|general|paint]\n"
    "       tintara-ofxhost params --bundle DIR [--host-name NAME] [--set NAME=VALUE ...] [--press NAME "
    "...]\n"
    "              [--in FILE --size WxH [--depth float|short|byte]] [--editor-script FILE]\n"
    "       tintara-ofxhost render --bundle DIR --in FILE --out FILE --size WxH [--depth float|short|byte]\n"
    "              [--components rgba|rgb|alpha] [--path cpu|opencl|metal] [--preset FILE] [--host-name "
    "NAME]\n"
    "              [--frames N] [--row-padding BYTES]\n";

struct edit {
    bool press;
    std::string name;
    std::string value;
};

struct arguments {
    std::string command;
    std::string bundle;
    std::string host_name = "TintaraTestHost";
    std::string context = kOfxImageEffectContextFilter;
    std::vector<edit> edits;
    ofx_host::render_job render;  // also the Source frame of params (--in, --size, --depth)
    std::string editor_script;
};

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
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::stoi(text);
    return number >= low && number <= high;
}

bool size_from_text(const std::string& text, int& width, int& height) {
    const size_t x = text.find('x');
    return x != std::string::npos && number_from_text(text.substr(0, x), 1, 32768, width) &&
           number_from_text(text.substr(x + 1), 1, 32768, height);
}

bool parse_render_option(const std::string& option, const std::string& value, ofx_host::render_job& job) {
    if (option == "--in") {
        job.input = value;
    } else if (option == "--out") {
        job.output = value;
    } else if (option == "--size") {
        return size_from_text(value, job.width, job.height);
    } else if (option == "--depth") {
        return ofx_host::depth_from_word(value, job.depth);
    } else if (option == "--components") {
        return ofx_host::components_from_word(value, job.components);
    } else if (option == "--path") {
        job.path = value;
        return value == "cpu" || value == "opencl" || value == "metal";
    } else if (option == "--preset") {
        job.preset = value;
    } else if (option == "--frames") {
        return number_from_text(value, 1, 100000, job.frames);
    } else if (option == "--row-padding") {
        return number_from_text(value, 0, 65536, job.row_padding);
    } else {
        return false;
    }
    return true;
}

bool parse(int argc, char** argv, arguments& args) {
    if (argc < 2) return false;
    args.command = argv[1];
    if (args.command != "describe" && args.command != "params" && args.command != "render") return false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (args.command == "render" && option != "--bundle" && option != "--host-name") {
            if (!parse_render_option(option, value, args.render)) return false;
        } else if (option == "--bundle") {
            args.bundle = value;
        } else if (option == "--host-name") {
            args.host_name = value;
        } else if (option == "--context" && args.command == "describe") {
            if (!context_from_word(value, args.context)) return false;
        } else if (option == "--set" && args.command == "params") {
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            args.edits.push_back({false, value.substr(0, eq), value.substr(eq + 1)});
        } else if (option == "--press" && args.command == "params") {
            args.edits.push_back({true, value, {}});
        } else if ((option == "--in" || option == "--size" || option == "--depth") &&
                   args.command == "params") {
            if (!parse_render_option(option, value, args.render)) return false;
        } else if (option == "--editor-script" && args.command == "params") {
            args.editor_script = value;
        } else {
            return false;
        }
    }
    if (args.command == "render") {
        args.render.bundle = args.bundle;
        args.render.host_name = args.host_name;
        return !args.bundle.empty() && !args.render.input.empty() && !args.render.output.empty() &&
               args.render.width > 0;
    }
    // A Source frame needs its file and its size.
    if (args.render.input.empty() != (args.render.width == 0)) return false;
    return !args.bundle.empty();
}

int fail(const std::string& what, OfxStatus status) {
    std::fprintf(stderr, "tintara-ofxhost: %s failed with status %d\n", what.c_str(), status);
    return 1;
}

// Reports go to the original standard output; whatever the plug-in prints goes to standard error.
FILE* report_stream() {
    static FILE* s_stream = [] {
        const int fd = dup(STDOUT_FILENO);
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        FILE* stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
        return stream ? stream : stderr;
    }();
    return s_stream;
}

int run(const arguments& args) {
    FILE* out = report_stream();
    if (args.command == "render") return ofx_host::run_render(args.render, out);
    // The plug-in's modal windows take their input from the script (the shell reads this variable).
    if (!args.editor_script.empty()) setenv("TINTARA_INPUT_SCRIPT", args.editor_script.c_str(), 1);
    ofx_host::host_options options;
    options.name = args.host_name;
    ofx_host::host host(options);
    std::string error;
    if (!host.open_bundle(args.bundle, error)) {
        std::fprintf(stderr, "tintara-ofxhost: %s\n", error.c_str());
        return 1;
    }
    if (OfxStatus s = host.load(); s != kOfxStatOK && s != kOfxStatReplyDefault) return fail("load", s);
    if (OfxStatus s = host.describe(); s != kOfxStatOK) return fail("describe", s);
    if (OfxStatus s = host.describe_in_context(args.context); s != kOfxStatOK)
        return fail("describe in context", s);
    if (args.command == "describe") {
        std::fputs(ofx_host::describe_report(host, args.context).c_str(), out);
        std::fflush(out);
        return host.unload() == kOfxStatOK ? 0 : 1;
    }
    OfxStatus status = kOfxStatOK;
    ofx_host::effect* instance = host.create_instance(args.context, status);
    if (!instance) return fail("create instance", status);
    if (!args.render.input.empty()) {
        std::string error;
        if (!ofx_host::connect_source(*instance, args.render, error)) {
            std::fprintf(stderr, "tintara-ofxhost: %s\n", error.c_str());
            return 1;
        }
    }
    for (const edit& e : args.edits) {
        status = e.press ? host.press(*instance, e.name) : host.set_param(*instance, e.name, e.value);
        if (status != kOfxStatOK && status != kOfxStatReplyDefault)
            return fail((e.press ? "press " : "set ") + e.name, status);
    }
    std::fputs(ofx_host::params_report(host, *instance).c_str(), out);
    std::fflush(out);
    return host.unload() == kOfxStatOK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    arguments args;
    if (!parse(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return run(args);
}
