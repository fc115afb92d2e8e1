#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/icon_export.h"

namespace velmora {

class CancelFlag;
class CommandWorker;

// One image of an icon or cursor file, as decoded from it.
struct IconEntryPicture {
    QImage image;
    int32_t bitDepth = 0;
};

// Every image an ICO or CUR file holds, in its order; empty for any other file.
std::vector<IconEntryPicture> ReadIconEntries(const std::string& fileName);

// The images the ICO command would save for `source`: made by that command
// into a temporary file and read back, so they are the file's own pixels.
std::vector<IconEntryPicture> IconEntriesAsSaved(const std::string& source,
                                                 const IconExportOptions& options,
                                                 const CancelFlag& cancel);

// A window showing icon images at one image pixel per screen pixel, each on a
// light and on a dark background, with its size and depth.
class SizePreviewWindow : public QWidget {
public:
    SizePreviewWindow(QWidget* parent, const QString& title, const QString& note,
                      const std::vector<IconEntryPicture>& entries);
};

// Makes the sizes of `source` on `worker` (which shows progress and Cancel once
// it takes a while) and opens their window, its note starting with `savedBy`
// ("As they will be saved"); with `entriesToo`, an ICO or CUR source's own
// images open in a second window. Nothing opens when it was cancelled or the
// worker is busy.
void ShowIconSizes(QWidget* parent, CommandWorker& worker, const std::string& source,
                   const IconExportOptions& options, const QString& savedBy, bool entriesToo);

}  // namespace velmora
