// The abstract application that the application shell runs, with the defaults of its optional hooks.
#pragma once

#include <string>
#include <vector>

namespace kwel {

class app {
public:
    virtual ~app();

    virtual void on_entry() = 0;
    virtual void on_exit() = 0;
    virtual void init() = 0;
    virtual void draw() = 0;
    virtual void draw_secondary();
    virtual void shutdown() = 0;

    // Frame rate while idle: 0.0 leaves the main window's frame rate unchanged.
    virtual double idle_wait_timeout_seconds() const;

    // Secondary window; the geometry text is "%d;%d;%d;%d;%d" (x, y, width, height, screen), empty
    // when none is stored.
    virtual void set_secondary_window_enabled(bool enabled);
    virtual void save_secondary_window_geometry(const std::string& geometry);
    virtual std::string get_secondary_window_geometry() const;
    virtual void save_secondary_window_open(bool open);
    virtual bool get_secondary_window_open() const;
    virtual void save_secondary_window_hide_titlebar(bool hide);
    virtual bool get_secondary_window_hide_titlebar() const;

    virtual void sync_config_now();

    virtual void on_open_urls(std::vector<std::string> urls);
    virtual void on_file_drop(const std::vector<std::string>& paths, float x, float y);
    // accept keeps the value the shell gave it unless the application changes it.
    virtual void on_file_dropping(const std::vector<std::string>& paths, float x, float y, bool& accept);
};

}  // namespace kwel
