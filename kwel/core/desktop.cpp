// Desktop helpers on Linux: xdg-open and dbus-send started with argument vectors (never a shell); the
// children are reaped in the background and their outcome logged.
#include "kwel/core/desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "kwel/core/utf8.h"
#include "kwel/fs/fs.h"
#include "platform/process/process.h"

namespace kwel::core::utils {
namespace {

constexpr char k_hex[] = "0123456789ABCDEF";

// Works byte by byte, so a UTF-8 character becomes several escapes: the bytes C3 A9 give "%C3%A9".
// A percent sign is escaped too, so text that is already encoded would be encoded twice.
std::string percent_encode(const std::string& text, bool keep_slash) {
    std::string out;
    // Three characters per byte is the worst case, so the loop never reallocates.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // char may be signed; a negative value would be undefined for isalnum and would index
        // outside k_hex.
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) || ch == '-' || ch == '.' || ch == '_' || ch == '~' ||
            (keep_slash && ch == '/')) {
            out += ch;
        } else {
            out += '%';
            // The high half comes first: a space, 0x20, gives the digits 2 and 0.
            out += k_hex[byte >> 4];
            out += k_hex[byte & 15];
        }
    }
    return out;
}

// Starts a desktop program and logs how it ended; `on_failure` runs when it could not start or failed.
void start_logged(const char* operation, std::vector<std::string> argv, const std::string& target,
                  std::function<void()> on_failure = {}) {
    // Copied before argv is moved away, since the messages below still need it; argv must
    // therefore hold at least the program.
    const std::string program = argv[0];
    // The callback captures copies because it can run after this function has returned.
    const auto started = platform::process::spawn_detached(
        std::move(argv), [operation, program, target, on_failure](const platform::process::run_result& r) {
            if (r.exit_code == 0) {
                log()->debug("{}: {} {} done", operation, program, target);
                return;
            }
            log()->error("{}: {} {} failed with exit status {}", operation, program, target, r.exit_code);
            if (on_failure) on_failure();
        });
    if (!started.started) {
        log()->error("{}: cannot start {} ({})", operation, program, started.error);
        if (on_failure) on_failure();
    }
}

bool is_valid_utf8(const std::string& text) {
    try {
        // Only the exception matters; the converted text is dropped.
        string_utils::string_to_wide(text);
        return true;
    } catch (const string_utils::utf8_error&) {
        return false;
    }
}

}  // namespace

std::string escape_email(const std::string& text) {
    return string_utils::replace_all_copy(text, "+", "%2B");
}

std::string url_encode(const std::string& text) {
    return percent_encode(text, false);
}

std::string file_url(const std::string& path) {
    std::string absolute = path;
    // The working directory is read at call time, so a relative path gives a different URL after a
    // chdir.
    if (absolute.empty() || absolute[0] != '/') {
        std::vector<char> cwd(4096);
        if (::getcwd(cwd.data(), cwd.size())) absolute = kwel::fs::combine(cwd.data(), path);
    }
    return "file://" + percent_encode(absolute, true);
}

bool is_openable_url(const std::string& url) {
    // A colon at position 0 or none at all means no scheme; past that check the text is not empty
    // and url[0] may be read.
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') return false;
    }
    // The lower bound also refuses spaces and, where char is signed, bytes from 0x80 up; where it
    // is unsigned the upper bound catches those.
    for (const char c : url)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

void open_folder(const std::string& path) {
    const std::string url = file_url(path);
    start_logged("open_folder", {"xdg-open", url}, url);
}

void reveal_in_file_manager(const std::string& path) {
    // Checked ahead of the fallbacks, so such a path is not opened as a folder either.
    if (!is_valid_utf8(path)) {
        log()->error("reveal_in_file_manager: path is not valid UTF-8");
        return;
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is opened like the folder itself.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        open_folder(path);
        return;
    }
    // --print-reply makes dbus-send wait for the answer, so a missing service ends in a failure
    // status and starts the fallback; the wait is limited to 5000 ms. dbus-send splits array
    // values at commas, which file_url has already turned into "%2C". The last, empty string is
    // the startup id that ShowItems expects.
    std::vector<std::string> argv = {"dbus-send",
                                     "--session",
                                     "--print-reply",
                                     "--reply-timeout=5000",
                                     "--dest=org.freedesktop.FileManager1",
                                     "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1.ShowItems",
                                     "array:string:" + file_url(path),
                                     "string:"};
    // A bare file name has no parent part; the fallback then opens the current directory.
    const std::string parent = kwel::fs::parent_path(path);
    start_logged("reveal_in_file_manager", std::move(argv), path,
                 [parent] { open_folder(parent.empty() ? "." : parent); });
}

void open_url(const std::string& url) {
    // The required leading letter also keeps the text from being read as an option of xdg-open.
    if (!is_openable_url(url)) {
        log()->error("open_url: not a URL: \"{}\"", url);
        return;
    }
    start_logged("open_url", {"xdg-open", url}, url);
}

void send_email(const std::string& address, const std::string& subject, const std::string& body) {
    // Only the body is encoded here. The address and subject must arrive encoded: a subject with a
    // plain space makes open_url refuse the whole text and open nothing.
    open_url("mailto:" + address + "?subject=" + subject + "&body=" + url_encode(body));
}

}  // namespace kwel::core::utils
