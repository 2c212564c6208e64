// What the process logger shows on the console besides its file.
#pragma once

namespace kwel::core {

// Leaves only warnings and errors on the console; every line still goes to the log file. For a plug-in,
// whose host's console is not its own. Applies to the logger started by start_logger.
void console_warnings_only();

}  // namespace kwel::core
