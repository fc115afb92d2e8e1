#include "app/webp_export.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the encoder runner lands.
void ExportWebp(const std::string&, const std::string&, int, int, const LogSink&) {
    throw Error("WebP export missing");
}

}  // namespace velmora
