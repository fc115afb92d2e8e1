#include "app/preview_loader.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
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
std::unique_ptr<Bitmap> DrawnIfSvg(const std::string& name, const QSize& box,
                                   const std::function<void()>& drawing) {
    const auto stream = FileStream::OpenRead(name);
    if (DetectImageFormat(stream.get(), FileExtension(name)) != ifSvg) return nullptr;
    if (drawing) drawing();
    stream->Seek(0);
    const std::unique_ptr<SvgDocument> document = SvgReader::OpenDocument(*stream);
    const QSize size = Fitted(document->NaturalWidth(), document->NaturalHeight(), box);
    return document->Render(size.width(), size.height());
}
#endif

}  // namespace

QImage ReadPreview(const QString& name, const QSize& box, const std::function<void()>& drawing) {
    const std::string fileName = Utf8(name);
#ifdef VELMORA_WITH_SVG
    if (const std::unique_ptr<Bitmap> drawn = DrawnIfSvg(fileName, box, drawing))
        return ToQImage(*drawn);
#else
    (void)drawing;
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

struct PreviewLoader::Link {
    std::mutex lock;
    std::condition_variable changed;
    PreviewLoader* loader;  // null once the loader has gone
    bool drawing = false;   // waiting for a renderer child
    bool ended = false;
};

PreviewLoader::PreviewLoader(QObject* parent, Done done) : QObject(parent), done_(std::move(done)) {
    setObjectName("previewLoader");
}

PreviewLoader::~PreviewLoader() {
    for (Running& load : running_) {
        std::unique_lock lock(load.link->lock);
        load.link->loader = nullptr;
        load.link->changed.wait(lock, [&] { return load.link->ended || load.link->drawing; });
        const bool left = !load.link->ended;
        lock.unlock();
        if (left)
            load.thread.detach();
        else
            load.thread.join();
    }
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
    auto link = std::make_shared<Link>();
    link->loader = this;
    running_.push_back(
        {request.number, link, std::thread([link, request] { Read(*link, request); })});
}

// On the load's own thread; it may outlive the loader.
void PreviewLoader::Read(Link& link, const Request& request) {
    PreviewResult result{request.fileState, {}, {}};
    try {
        result.image = ReadPreview(request.name, request.box, [&link] {
            const std::lock_guard lock(link.lock);
            link.drawing = true;
            link.changed.notify_all();
        });
    } catch (const std::exception& error) {
        result.error =
            "Unable to show \"" + request.name + "\": " + QString::fromUtf8(error.what());
    }
    const std::lock_guard lock(link.lock);
    link.ended = true;
    link.changed.notify_all();
    // Posted while the loader cannot go: its destructor takes the lock first.
    if (PreviewLoader* loader = link.loader)
        QMetaObject::invokeMethod(
            loader, [loader, result, number = request.number] { loader->OnLoaded(result, number); },
            Qt::QueuedConnection);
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
