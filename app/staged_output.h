#pragma once

#include <functional>
#include <string>

#include "platform/cancel_flag.h"

namespace velmora {

// Lets a command that writes its output by name be cancelled until its last
// moment. `write` makes a hidden file beside `destination` with the same
// extension (so the same writer is chosen); only when it has finished and no
// cancel was requested does that file's content replace the destination, as
// every save does. Otherwise the destination is as it was and the hidden file
// is gone; a cancel raises CancelledError. Errors name the destination, not the
// hidden file. A destination that is no regular file (a device) is written
// straight into.
void WriteStaged(const std::string& destination, const CancelFlag& cancel,
                 const std::function<void(const std::string& stagedName)>& write);

}  // namespace velmora
