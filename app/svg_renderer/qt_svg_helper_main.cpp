// velmora-svg-helper.exe: the Windows renderer child. It speaks the protocol of
// the Linux one (svg_protocol.h) and draws with QtSvg, which Windows builds can
// carry where librsvg cannot. The parent starts it in a job object that holds its
// memory and CPU time and ends it with the parent; it also ends itself when the
// parent has gone or its time is up, for where a job's limits are not applied
// (Wine keeps only kill-on-close).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/svg/renderer_replies.h"
#include "codecs/svg/svg_protocol.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "platform/parent_channel.h"

namespace {

using namespace velmora;
using namespace velmora::svg_protocol;
using namespace velmora::renderer_replies;

// 96 dots an inch, as browsers measure CSS pixels.
constexpr int kDotsPerMeter = 3780;

// QtSvg reports what it refuses as warnings: the first parser complaint becomes
// the document's failure message, and every warning goes to standard error, which
// the parent shows with -v.
std::string& FirstWarning() {
    static std::string first;
    return first;
}

void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    if (type != QtDebugMsg && FirstWarning().empty()) FirstWarning() = text.toStdString();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

bool UsableSize(double width, double height) {
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

// A length of the root element in CSS pixels, 96 an inch, as librsvg measures it
// (QtSvg counts 90 an inch and whole pixels). Nothing for a percentage or a unit
// relative to the text: the view box then decides.
std::optional<double> CssPixels(QString text) {
    static const std::pair<const char*, double> kUnits[] = {
        {"px", 1}, {"in", 96}, {"cm", 96 / 2.54}, {"mm", 96 / 25.4}, {"pt", 96 / 72.0}, {"pc", 16}};
    text = text.trimmed();
    double scale = 1;
    for (const auto& [unit, pixels] : kUnits) {
        if (!text.endsWith(QLatin1String(unit))) continue;
        text.chop(2);
        scale = pixels;
        break;
    }
    bool number = false;
    const double value = text.toDouble(&number) * scale;
    if (!number || !UsableSize(value, value)) return std::nullopt;
    return value;
}

struct RootSize {
    std::optional<double> width, height;
    bool hasViewBox = false;
};

RootSize ReadRootSize(const QByteArray& data) {
    QXmlStreamReader reader(data);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        return {CssPixels(attributes.value("width").toString()),
                CssPixels(attributes.value("height").toString()),
                attributes.hasAttribute("viewBox")};
    }
    return {};
}

class QtDrawing {
public:
    explicit QtDrawing(const std::vector<uint8_t>& bytes) {
        FirstWarning().clear();
        const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                        qsizetype(bytes.size()));
        if (!renderer_.load(data) || !renderer_.isValid()) {
            const std::string detail = FirstWarning();
            throw ImageError("Not a valid SVG drawing" +
                             (detail.empty() ? std::string() : " (" + detail + ")"));
        }
        // As librsvg places a view box: whole, centred, at one scale.
        renderer_.setAspectRatioMode(Qt::KeepAspectRatio);
        // Its width and height, else its view box, else 256 x 256, as on Linux.
        const RootSize root = ReadRootSize(data);
        const QRectF viewBox = renderer_.viewBoxF();
        if (root.width && root.height) {
            width_ = *root.width;
            height_ = *root.height;
        } else if (root.hasViewBox && UsableSize(viewBox.width(), viewBox.height())) {
            width_ = viewBox.width();
            height_ = viewBox.height();
        }
    }

    NaturalSize Natural() const { return {width_, height_}; }

    // Onto zeroed premultiplied rows, top row first, as the Linux renderer draws.
    void Render(uint8_t* pixels, const RenderRequest& request) {
        QImage image(pixels, request.width, request.height, qsizetype(request.width) * 4,
                     QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) throw OutOfMemoryError();
        image.setDotsPerMeterX(kDotsPerMeter);
        image.setDotsPerMeterY(kDotsPerMeter);
        QPainter painter(&image);
        if (!painter.isActive()) throw OutOfMemoryError();
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                               QPainter::TextAntialiasing);
        painter.translate(request.x, request.y);
        painter.scale(request.scaleX, request.scaleY);
        renderer_.render(&painter, QRectF(0, 0, width_, height_));
    }

private:
    QSvgRenderer renderer_;
    double width_ = 256;
    double height_ = 256;
};

void Render(QtDrawing& drawing, const RenderRequest& request) {
    const size_t size = size_t(request.width) * size_t(request.height) * 4;
    ByteBuffer pixels;
    const bool drawn = Replying([&] {
        if (request.width <= 0 || request.height <= 0) throw ImageError("Empty drawing size");
        pixels = AllocateZeroedBytes(size);
        drawing.Render(pixels.get(), request);
    });
    if (drawn) SendPixels(pixels.get(), size);
}

// The fonts and the drawing code are loaded before the first drawing: text drawn
// once here, while nothing of the document has been read.
void WarmUp() {
    const std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
        "<text y='8' font-size='8'>a</text></svg>";
    QtDrawing drawing(std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<uint8_t> pixels(8 * 8 * 4);
    drawing.Render(pixels.data(), RenderRequest{0, 0, 1, 1, 8, 8});
}

// The parent's wall clock, kept here too, so that a renderer whose parent is
// stopped or stuck still ends: three times the job's CPU time and a second.
void StartOwnClock() {
    JOBOBJECT_BASIC_LIMIT_INFORMATION limits{};
    if (!QueryInformationJobObject(nullptr, JobObjectBasicLimitInformation, &limits, sizeof limits,
                                   nullptr))
        return;
    if (!(limits.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_TIME)) return;
    const double cpuSeconds = double(limits.PerProcessUserTimeLimit.QuadPart) / 1e7;
    const auto wall = std::chrono::duration<double>(3 * cpuSeconds + 1);
    std::thread([wall] {
        std::this_thread::sleep_for(wall);
        // Not ExitProcess: the libraries' exit code must not run while a drawing does.
        TerminateProcess(GetCurrentProcess(), 1);
    }).detach();
}

// The Windows platform gives text its system fonts (GDI) and opens no window
// unless asked; the offscreen one finds no fonts on Windows.
std::vector<char*> QtArguments(char* program) {
    static char platform[] = "-platform";
    static char windows[] = "windows";
    return {program, platform, windows, nullptr};
}

}  // namespace

int main(int, char** argv) {
    // No error boxes from the system: a fault ends the child, and the parent says so.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    EndWithParent();
    // The parent shows these lines as they are: no carriage returns.
    _setmode(_fileno(stderr), _O_BINARY);
    qInstallMessageHandler(KeepWarning);
    std::vector<char*> arguments = QtArguments(argv[0]);
    int count = int(arguments.size()) - 1;
    QGuiApplication application(count, arguments.data());
    std::string startFailure;
    try {
        WarmUp();
    } catch (const std::exception& error) {
        startFailure = error.what();
    }
    DocumentHeader header{};
    if (!ReadAll(&header, sizeof header)) return 0;
    StartOwnClock();
    std::unique_ptr<QtDrawing> drawing;
    const bool parsed = Replying([&] {
        if (!startFailure.empty()) throw ImageError(startFailure);
        std::vector<uint8_t> bytes(size_t(header.length));
        if (!ReadAll(bytes.data(), bytes.size())) ExitProcess(0);
        drawing = std::make_unique<QtDrawing>(bytes);
        SendNaturalSize(drawing->Natural());
    });
    if (!parsed) return 0;
    RenderRequest request{};
    while (ReadAll(&request, sizeof request)) Render(*drawing, request);
    return 0;
}
