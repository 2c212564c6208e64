// SIGTERM ends the configuration application the orderly way: through its event loop.
#pragma once

class QCoreApplication;

namespace qel {

// After this call, SIGTERM quits the event loop of `app` (the handler only writes to a socket that the
// loop watches), so that the window is destroyed and the log is flushed as on a normal close. False
// (logged) when the handler cannot be installed.
bool quit_on_sigterm(QCoreApplication& app);

}  // namespace qel
