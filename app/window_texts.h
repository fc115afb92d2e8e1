#pragma once

#include <QString>
#include <cstdint>
#include <functional>

// What the main window says, apart from its controls.
namespace velmora {

// The usage text of Help > How to use, one line per entry.
QString UsageText();

// Why the commands cannot run on this name; empty when they can.
QString MissingSourceReason(const QString& name);

// Pixel counts in the loaders' messages with their digits grouped ("268,435,456");
// other numbers (in file names, say) stay as they are.
QString WithGroupedNumbers(const QString& message);

// Some encoders say nothing of a full disk ("Error code: 0 (OK)"); a disk with
// less room than the file would need is named as the cause.
QString NamedWhenDiskIsFull(const QString& message, const QString& folder,
                            const std::function<int64_t(const QString&)>& freeBytes);

}  // namespace velmora
