#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {

// What one preview load gave: the picture, or why there is none.
struct PreviewResult {
    QString fileState;  // as the request named it
    QImage image;       // null on failure
    QString error;
};

// Reads `name` with the program's own readers, as the commands do (alpha
// included), reduced to fit `box` (device pixels) and never enlarged. A
// drawing is drawn at that size; a raster image is reduced straight from its
// bitmap. Raises the reader's error. `drawing`, when given, is called once the
// file is known to be a drawing, before its renderer starts.
QImage ReadPreview(const QString& name, const QSize& box,
                   const std::function<void()>& drawing = {});

// Loads previews on threads of their own, so the window never waits for a
// reader. Only the latest request is answered: a new name makes the result
// still loading for the previous one go unreported and starts at once, beside
// at most one such stale load (a drawing may take its renderer's whole time
// limit); further requests made meanwhile collapse into the last.
class PreviewLoader : public QObject {
public:
    using Done = std::function<void(const PreviewResult&)>;

    PreviewLoader(QObject* parent, Done done);
    // Waits for the raster loads under way (the pixel limit bounds them), not
    // for a drawing: its renderer child may take its whole time limit, and it
    // ends on its own, or with the program when it quits.
    ~PreviewLoader() override;

    void Load(const QString& name, const QString& fileState, const QSize& box);
    // Forgets the requests made so far: none of them is answered.
    void Drop();
    bool IsBusy() const { return !running_.empty() || waiting_; }

private:
    struct Request {
        QString name;
        QString fileState;
        QSize box;
        uint64_t number = 0;
    };
    struct Link;  // what a load's thread shares with the loader
    struct Running {
        uint64_t number;
        std::shared_ptr<Link> link;
        std::thread thread;
    };
    void Start(const Request& request);
    static void Read(Link& link, const Request& request);
    void OnLoaded(const PreviewResult& result, uint64_t number);

    Done done_;
    std::vector<Running> running_;
    std::optional<Request> waiting_;
    uint64_t latest_ = 0;
};

}  // namespace velmora
