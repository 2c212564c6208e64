// tintara-ofxhost render: one raw picture through the plug-in's render action on the CPU or a GPU path.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tools/ofx_host/image_provider.h"

namespace ofx_host {

class effect;

struct render_job {
    std::string bundle;
    std::string input;
    std::string output;
    int width = 0;
    int height = 0;
    std::string depth = kOfxBitDepthFloat;
    std::string components = kOfxImageComponentRGBA;
    std::string path = "cpu";
    std::string preset;  // file whose text becomes the preset parameter
    std::string host_name = "TintaraTestHost";
    int frames = 1;
    int row_padding = 0;
};

// Words of the command line: "float", "short", "byte"; "rgba", "rgb", "alpha"; "cpu", "opencl", "metal".
bool depth_from_word(const std::string& word, std::string& depth);
bool components_from_word(const std::string& word, std::string& components);
// The provider of a path, or null with the reason.
std::shared_ptr<image_provider> provider_for_path(const std::string& path, std::string& error);

// Reads packed raw rows from a file into a frame (row 0 first); false when the size does not match.
bool read_raw(const std::string& file, host_frame& frame, std::string& error);
// Writes a frame's rows packed, row 0 first.
bool write_raw(const std::string& file, const host_frame& frame, std::string& error);

// Connects the job's raw input (--in, --size, --depth, --components) as the Source frame and a frame of
// the same shape as Output of an instance, so that actions other than render find pictures there.
bool connect_source(effect& instance, const render_job& job, std::string& error);

// Renders the job's frames; reports go to out, failures and the plug-in's messages to standard error.
int run_render(const render_job& job, FILE* out);

}  // namespace ofx_host
