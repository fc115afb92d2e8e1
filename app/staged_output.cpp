/*
 * Runs a writer against a randomly named file in the destination's folder, then copies the
 * finished bytes over the destination through an atomic save. Until that last step a failure or a
 * cancel leaves the destination untouched, and the staged file is removed on the way out.
 */
#include "app/staged_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <exception>
#include <vector>

#include "convert/commands.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace velmora {

namespace {

QString Q(const std::string& utf8) {
    return QString::fromUtf8(utf8);
}

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QString UnusedHiddenName(const QString& folder, const QString& extension) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        QString name = ".velmora-";
        // The array's size counts the closing null, so one is taken off: 36 characters, indexes 0
        // to 35.
        for (int i = 0; i < 8; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        const QString path = QDir(folder).filePath(name + extension);
        if (!QFileInfo::exists(path)) return path;
    }
}

// The hidden file goes when the command does, whatever way it ends.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(QString path) : path_(std::move(path)) {}
    ~RemovedAtEnd() { QFile::remove(path_); }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    QString path_;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched name
    // is not replaced again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

void ReplaceWithContentOf(const std::string& staged, const std::string& destination) {
    const std::vector<uint8_t> bytes = ReadWholeFile(staged);
    AtomicFileOutput output(destination);
    output.GetStream().Write(bytes);
    output.Commit();
}

}  // namespace

void WriteStaged(const std::string& destination, const CancelFlag& cancel,
                 const std::function<void(const std::string& stagedName)>& write) {
    const QFileInfo target(Q(destination));
    // A name that does not exist yet is staged as well; only an existing non-file is written
    // directly.
    if (target.exists() && !target.isFile()) {
        write(destination);
        return;
    }
    const QString extension = Q(ImageNameExtension(destination));
    const std::string staged = Utf8(UnusedHiddenName(target.absolutePath(), extension));
    // Set up before the write, so a partly written file is removed when the writer throws.
    const RemovedAtEnd removal(Q(staged));
    try {
        write(staged);
    } catch (const CancelledError&) {
        // Passed on unchanged, so that the handler below cannot turn a cancel into an ordinary
        // error.
        throw;
    } catch (const std::exception& error) {
        throw Error(Replaced(error.what(), staged, destination));
    }
    if (cancel.Requested()) throw CancelledError();
    ReplaceWithContentOf(staged, destination);
}

}  // namespace velmora
