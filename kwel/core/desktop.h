// Desktop helpers: opening folders, files and URLs with the desktop's handlers, revealing a file in the
// file manager, and the URL texts they need. Outcomes are logged, never raised.
#pragma once

#include <string>

namespace kwel::core::utils {

// Opens the file URL of `path` with xdg-open: a folder in a file-manager window, a file in its default
// application. Nothing is verified or returned.
void open_folder(const std::string& path);

// Shows an existing file selected in the file manager (org.freedesktop.FileManager1.ShowItems over the
// session bus); a folder, a missing path, or no file-manager service opens the path (or for a file its
// folder) as open_folder does. A path that is not valid UTF-8 does nothing.
void reveal_in_file_manager(const std::string& path);

// Opens a URL with the desktop's default handler. Texts that do not form a URL (no scheme, bytes outside
// printable ASCII) open nothing.
void open_url(const std::string& url);

// "mailto:" + address + "?subject=" + subject + "&body=" + url_encode(body), opened as open_url does.
void send_email(const std::string& address, const std::string& subject, const std::string& body);

// Every "+" replaced by "%2B".
std::string escape_email(const std::string& text);

// Letters, digits and "-._~" kept; every other byte as "%" and two upper-case hexadecimal digits.
std::string url_encode(const std::string& text);

// "file://" followed by the absolute form of `path`, each byte encoded as url_encode does except "/".
std::string file_url(const std::string& path);

// Whether `url` forms a URL: a scheme ([A-Za-z][A-Za-z0-9+.-]*) and a colon, then printable ASCII only.
bool is_openable_url(const std::string& url);

}  // namespace kwel::core::utils
