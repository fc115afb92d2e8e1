/*
 * Decodes the images of an icon or cursor file and shows them in windows, one grid column for an
 * image. ShowIconSizes drives it: inside the worker's function the source is exported to a
 * temporary icon and read back as QImage copies, and the windows are built from those copies once
 * the worker reports success. The export and the source's own entries pass through the same
 * decoder and mask handling, so both windows treat pixels alike.
 */
#include "app/size_preview.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>

#include "app/command_worker.h"
#include "app/icon_options_menu.h"
#include "codecs/icon/icon_image.h"
#include "image/bitmap.h"
#include "image/image_format.h"
#include "platform/cancel_flag.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace velmora {

namespace {

constexpr int kTileMargin = 8;

// Null for a format other than ICO and CUR, which ReadIconEntries turns into an empty list, not an
// error.
std::unique_ptr<CustomIconImage> IconDecoderFor(ImageFormat format) {
    if (format == ifIco) return std::make_unique<IconImage>();
    if (format == ifCur) return std::make_unique<CursorImage>();
    return nullptr;
}

// A mask bit of 1 is a transparent pixel where the image has no alpha of its own.
QImage ToQImage(const Bitmap& pixels, const std::vector<uint8_t>& mask, bool hasAlpha) {
    QImage image(pixels.Width(), pixels.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < pixels.Height(); ++y) {
        const BgraPixel* in = pixels.ScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels.Width(); ++x) {
            // The mask is read as one byte a pixel, row after row without padding: in an image 16
            // wide, x = 3 on row 2 is at 2 * 16 + 3 = 35. Pixels beyond the end of a short mask
            // count as unmasked.
            const size_t at = size_t(y) * size_t(pixels.Width()) + size_t(x);
            const bool masked = !hasAlpha && at < mask.size() && mask[at] != 0;
            out[x] =
                masked ? qRgba(0, 0, 0, 0) : qRgba(in[x].red, in[x].green, in[x].blue, in[x].alpha);
        }
    }
    return image;
}

QLabel* Tile(const QImage& image, const QColor& background, qreal pixelRatio) {
    QPixmap pixmap = QPixmap::fromImage(image);
    // At a ratio of 2 a 32-pixel image takes 16 layout units, which is 32 screen pixels; without
    // this Qt would enlarge it to 64.
    pixmap.setDevicePixelRatio(pixelRatio);  // one image pixel per screen pixel
    auto* tile = new QLabel;
    tile->setPixmap(pixmap);
    tile->setAlignment(Qt::AlignCenter);
    // A label does not paint its own background unless told to, so the colour set below would not
    // show.
    tile->setAutoFillBackground(true);
    QPalette palette = tile->palette();
    palette.setColor(QPalette::Window, background);
    tile->setPalette(palette);
    tile->setContentsMargins(kTileMargin, kTileMargin, kTileMargin, kTileMargin);
    return tile;
}

}  // namespace

std::vector<IconEntryPicture> ReadIconEntries(const std::string& fileName) {
    const auto stream = FileStream::OpenRead(fileName);
    const std::unique_ptr<CustomIconImage> icon =
        IconDecoderFor(DetectImageFormat(stream.get(), FileExtension(fileName)));
    if (!icon) return {};
    // Format detection has read from the stream, so decoding has to start again at the first byte.
    stream->Seek(0);
    icon->LoadFromStream(*stream);
    std::vector<IconEntryPicture> entries;
    for (int index = 0; index < icon->Count(); ++index) {
        icon->SetCurrent(index);
        Bitmap pixels;
        std::vector<uint8_t> mask;
        const bool hasAlpha = icon->ReadCurrentImage(pixels, mask);
        entries.push_back({ToQImage(pixels, mask, hasAlpha), icon->ImageBitDepth(index)});
    }
    return entries;
}

std::vector<IconEntryPicture> IconEntriesAsSaved(const std::string& source,
                                                 const IconExportOptions& options,
                                                 const CancelFlag& cancel) {
    // The folder and the icon in it are deleted when this goes out of scope, also on an exception.
    // The entries returned hold their own pixels and no longer need the file.
    const QTemporaryDir folder;
    if (!folder.isValid()) throw Error("Unable to make a temporary folder for the icon");
    const std::string icon = folder.filePath("sizes.ico").toUtf8().toStdString();
    ExportIcoWithOptions(source, icon, options, cancel);
    return ReadIconEntries(icon);
}

SizePreviewWindow::SizePreviewWindow(QWidget* parent, const QString& title, const QString& note,
                                     const std::vector<IconEntryPicture>& entries)
    : QWidget(parent, Qt::Window) {
    setObjectName("sizePreviewWindow");
    // Closing deletes the window, so it must be created with new and its pointer not used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* grid = new QGridLayout;
    const qreal pixelRatio = devicePixelRatioF();
    for (int column = 0; column < int(entries.size()); ++column) {
        const IconEntryPicture& entry = entries[size_t(column)];
        auto* caption = new QLabel(QString("%1 x %2, %3-bit")
                                       .arg(entry.image.width())
                                       .arg(entry.image.height())
                                       .arg(entry.bitDepth));
        caption->setAlignment(Qt::AlignCenter);
        grid->addWidget(caption, 0, column);
        QLabel* light = Tile(entry.image, QColor(0xf4, 0xf4, 0xf4), pixelRatio);
        light->setObjectName(QString("lightTile%1").arg(column));
        grid->addWidget(light, 1, column);
        QLabel* dark = Tile(entry.image, QColor(0x20, 0x20, 0x20), pixelRatio);
        dark->setObjectName(QString("darkTile%1").arg(column));
        grid->addWidget(dark, 2, column);
    }
    auto* content = new QWidget;
    content->setLayout(grid);
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    // The content keeps its own size, so the tiles are not stretched, and scroll bars appear when
    // it is larger than the view.
    scroll->setWidgetResizable(false);
    auto* layout = new QVBoxLayout(this);
    auto* noteLabel = new QLabel(note);
    noteLabel->setObjectName("sizePreviewNote");
    noteLabel->setWordWrap(true);
    layout->addWidget(noteLabel);
    layout->addWidget(scroll);
    // Whole when the screen has room for it; scrolled otherwise.
    const int frame = 2 * scroll->frameWidth();
    const QSize room = screen()->availableGeometry().size() * 0.8;
    // Both frame edges are added so that content that fits needs no scroll bars. With a frame
    // width of 1, content of 1700 x 300 on an available 1920 x 1000 asks for 1702 x 302 and gets
    // 1536 x 302.
    scroll->setMinimumSize((content->sizeHint() + QSize(frame, frame)).boundedTo(room));
    adjustSize();
}

void ShowIconSizes(QWidget* parent, CommandWorker& worker, const std::string& source,
                   const IconExportOptions& options, const QString& savedBy, bool entriesToo) {
    std::vector<IconEntryPicture> asSaved, inSource;
    // The busy check comes first, so Run is not called on a worker that is still running.
    const bool done =
        !worker.IsRunning() && worker.Run("Making the icon's sizes...",
                                          [&](const CancelFlag& cancel, const CommandProgress&) {
                                              asSaved = IconEntriesAsSaved(source, options, cancel);
                                              if (entriesToo) inSource = ReadIconEntries(source);
                                          });
    if (!done) return;
    const QString name = QFileInfo(QString::fromUtf8(source)).fileName();
    auto* sizes = new SizePreviewWindow(
        parent, "Icon sizes of " + name,
        QString("%1 (%2), one image pixel per screen pixel.").arg(savedBy, SizeList(options.sizes)),
        asSaved);
    sizes->show();
    // Empty when the entries were not asked for or the source is neither ICO nor CUR.
    if (inSource.empty()) return;
    auto* entries = new SizePreviewWindow(
        parent, "Images in " + name,
        QString("The %1 images %2 holds, in its order.").arg(inSource.size()).arg(name), inSource);
    // Replaces the name set by the constructor, so the two windows can be told apart.
    entries->setObjectName("sourceEntriesWindow");
    entries->move(sizes->pos() + QPoint(40, 40));
    entries->show();
}

}  // namespace velmora
