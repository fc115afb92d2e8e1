/*
 * Builds the texts the main window shows and rewords messages that come from elsewhere. The usage
 * text takes its list of formats from the table of image kinds, so the two cannot drift apart. The
 * rewording functions return their message unchanged when they find nothing to improve.
 */
#include "app/window_texts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "convert/image_file_filter.h"

namespace velmora {

namespace {

// "268435456" as "268,435,456".
QString WithGroupedDigits(QString text) {
    static const QRegularExpression number(R"(\d{4,})");
    QRegularExpressionMatch digits;
    for (qsizetype from = 0; (digits = number.match(text, from)).hasMatch();) {
        // Commas go in from the right, so the positions still to come stay valid: for "268435456"
        // at 0 they are inserted at 6 and then 3, and 0 ends the loop.
        qsizetype comma = digits.capturedEnd();
        while ((comma -= 3) > digits.capturedStart()) text.insert(comma, ',');
        // The match holds positions from before the insertions, so the commas are added: 9 + (9 -
        // 1) / 3 = 11, the end of "268,435,456".
        from = digits.capturedEnd() + (digits.capturedLength() - 1) / 3;
    }
    return text;
}

// "PNG, BMP, JPEG and WebP": the formats this build reads.
QString ReadableFormats() {
    QStringList labels;
    for (const ImageFileKind& kind : kImageFileKinds) labels << QString::fromUtf8(kind.label);
    // Needs at least one image kind, since takeLast must not run on an empty list; a single kind
    // is named alone, without "and".
    const QString last = labels.takeLast();
    return labels.isEmpty() ? last : labels.join(", ") + " and " + last;
}

}  // namespace

QString WithGroupedNumbers(const QString& message) {
    // Just these two wordings are touched: in "a1234.png (20000 x 20000 pixels; the limit is
    // 268435456)" the sizes and limit get commas, while the file name keeps its digits.
    static const QRegularExpression counted(
        R"(\(\d+ x \d+ pixels; the limit is \d+\)|to load a \d+ x \d+ image)");
    QString result;
    qsizetype done = 0;
    for (auto found = counted.globalMatch(message); found.hasNext();) {
        const QRegularExpressionMatch part = found.next();
        result +=
            message.mid(done, part.capturedStart() - done) + WithGroupedDigits(part.captured());
        done = part.capturedEnd();
    }
    return result + message.mid(done);
}

QString UsageText() {
    const QStringList lines = {
        QString::fromUtf8("\U0001F9ED How to Use Velmora"),
        "",
        "1. Choose an image",
        "Drop it on this window, type its name, or browse for it (Ctrl+O). Velmora reads " +
            ReadableFormats() + " files.",
        "",
        "2. Press a button",
        "\"Convert to BMP\" keeps the alpha channel (32-bit; 24-bit when the image is opaque). "
        "\"Convert to ICO\" makes a Windows icon; right-click it (or press Down on it) to choose "
        "the sizes (or a preset), whether a source that is not square is stretched or padded, and "
        "to see the sizes as they will be saved. \"Convert to "
        "Webp\" "
        "runs the cwebp encoder "
        "(lossy, quality 100).",
        "",
        "3. Choose where to save",
        "A save dialog proposes the original's name with the new extension, in the same "
        "folder; change the name or the folder as you like.",
        "",
        "4. Done",
        "The line under the buttons says what was saved; \"Open folder\" beside it shows the "
        "folder. The next save dialog offers that folder in its history.",
    };
    return lines.join('\n');
}

QString MissingSourceReason(const QString& name) {
    if (name.isEmpty()) return "Choose an image file first: type its name, browse or drop it here";
    const QFileInfo info(name);
    // Tested before existence and file type, because a folder exists but is not a regular file and
    // deserves its own reason.
    if (info.isDir()) return "The name is a folder, not an image file";
    if (!info.exists()) return "No file of this name exists";
    if (!info.isFile()) return "The name is not a regular file";
    return {};
}

QString NamedWhenDiskIsFull(const QString& message, const QString& folder,
                            const std::function<int64_t(const QString&)>& freeBytes) {
    // A fixed 1 MiB, not the size of the file being written. With 500,000 bytes free the disk is
    // named as the cause; with 1,048,576 the message stays as it is.
    constexpr int64_t kNearlyFull = 1024 * 1024;
    const bool systemSaysFull = message.contains("No space left");
    // A missing function counts as unknown (-1), and then only the message's own words can blame
    // the disk.
    const int64_t free = freeBytes ? freeBytes(folder) : -1;
    if (!systemSaysFull && (free < 0 || free >= kNearlyFull)) return message;
    return "No space left on the disk that holds " + folder + " (" + message + ")";
}

}  // namespace velmora
