#include "app/preview_loader.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "convert/commands.h"
#include "image/bitmap.h"
#include "image/image_format.h"
#include "platform/errors.h"
#include "platform/stream.h"
#ifdef VELMORA_WITH_SVG
#include "codecs/svg/svg_document.h"
#include "codecs/svg/svg_reader.h"
#endif

namespace velmora {

namespace {

// The latest load and one stale one still running: two full-size bitmaps at most.
constexpr size_t kMostLoadsAtOnce = 2;

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QImage ToQImage(const Bitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const BgraPixel* in = bitmap.ScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x)
            out[x] = qRgba(in[x].red, in[x].green, in[x].blue, in[x].alpha);
    }
    return image;
}

// The size shown: the whole picture inside the box, never larger than it is.
QSize Fitted(double width, double height, const QSize& box) {
    const double scale = std::min({1.0, box.width() / width, box.height() / height});
    return {std::max(1, int(std::lround(width * scale))),
            std::max(1, int(std::lround(height * scale)))};
}

#ifdef VELMORA_WITH_SVG
// Drawn at the size shown, so a drawing that declares a huge size costs no more than a small one.
std::unique_ptr<Bitmap> DrawnIfSvg(const std::string& name, const QSize& box) {
    const auto stream = FileStream::OpenRead(name);
    if (DetectImageFormat(stream.get(), FileExtension(name)) != ifSvg) return nullptr;
    stream->Seek(0);
    const std::unique_ptr<SvgDocument> document = SvgReader::OpenDocument(*stream);
    const QSize size = Fitted(document->NaturalWidth(), document->NaturalHeight(), box);
    return document->Render(size.width(), size.height());
}
#endif

}  // namespace

QImage ReadPreview(const QString& name, const QSize& box) {
    const std::string fileName = Utf8(name);
#ifdef VELMORA_WITH_SVG
    if (const std::unique_ptr<Bitmap> drawn = DrawnIfSvg(fileName, box)) return ToQImage(*drawn);
#endif
    auto bitmap = std::make_unique<Bitmap>();
    // A 32-bit BMP whose alpha is all zero shows its colours, as in the icon.
    bitmap->LoadFromFile(fileName, LoadOptions{.BmpAutoOpaque = true});
    RequireImage(*bitmap);
    const QSize size = Fitted(bitmap->Width(), bitmap->Height(), box);
    if (size == QSize(bitmap->Width(), bitmap->Height())) return ToQImage(*bitmap);
    // Reduced from the bitmap itself: the full size is held once, on this thread only.
    const std::unique_ptr<Bitmap> reduced = bitmap->Resample(size.width(), size.height(), rkFine);
    bitmap.reset();
    return ToQImage(*reduced);
}

PreviewLoader::PreviewLoader(QObject* parent, Done done) : QObject(parent), done_(std::move(done)) {
    setObjectName("previewLoader");
}

PreviewLoader::~PreviewLoader() {
    for (Running& load : running_) load.thread.join();
}

void PreviewLoader::Load(const QString& name, const QString& fileState, const QSize& box) {
    const Request request{name, fileState, box, ++latest_};
    if (running_.size() < kMostLoadsAtOnce)
        Start(request);
    else
        waiting_ = request;
}

void PreviewLoader::Drop() {
    ++latest_;
    waiting_.reset();
}

void PreviewLoader::Start(const Request& request) {
    running_.push_back(
        {request.number, std::thread([this, request] {
             PreviewResult result{request.fileState, {}, {}};
             try {
                 result.image = ReadPreview(request.name, request.box);
             } catch (const std::exception& error) {
                 result.error =
                     "Unable to show \"" + request.name + "\": " + QString::fromUtf8(error.what());
             }
             // The destructor joins this thread, so the loader outlives the posted call.
             QMetaObject::invokeMethod(
                 this, [this, result, number = request.number] { OnLoaded(result, number); },
                 Qt::QueuedConnection);
         })});
}

void PreviewLoader::OnLoaded(const PreviewResult& result, uint64_t number) {
    const auto ended =
        std::find_if(running_.begin(), running_.end(),
                     [number](const Running& load) { return load.number == number; });
    ended->thread.join();
    running_.erase(ended);
    if (waiting_) {
        const Request next = *waiting_;
        waiting_.reset();
        Start(next);
    }
    if (number == latest_) done_(result);
}

}  // namespace velmora
