#include "app/icon_export.h"

#include "platform/errors.h"

namespace velmora {

// Placeholder until the icon container lands.
void ExportIco(const std::string&, const std::string&) { throw Error("ICO export missing"); }

}  // namespace velmora
