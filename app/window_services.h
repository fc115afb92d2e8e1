#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "convert/webp_export.h"

class QMimeData;
class QWidget;

// What the windows ask of the desktop, behind interfaces that tests answer.

namespace velmora {

struct SaveRequest {
    QString folder;         // initial folder, may be empty
    QString fileName;       // proposed name
    QString defaultSuffix;  // without the dot, added to a name typed without extension
    QString recentFolder;   // the last folder saved to, offered beside the initial one
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen name, or nothing when the user cancelled. Asks before
    // overwriting an existing file.
    virtual std::optional<QString> AskSaveFileName(QWidget* parent, const SaveRequest& request) = 0;
    virtual std::optional<QString> AskOpenFileName(QWidget* parent, const QString& folder) = 0;
    // Several files, or one folder; empty when the user cancelled. By default
    // the one file AskOpenFileName gives.
    virtual QStringList AskOpenFileNames(QWidget* parent, const QString& folder) {
        const std::optional<QString> chosen = AskOpenFileName(parent, folder);
        return chosen ? QStringList{*chosen} : QStringList{};
    }
    virtual std::optional<QString> AskFolder(QWidget* parent, const QString& folder) {
        (void)parent;
        (void)folder;
        return std::nullopt;
    }
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A plain box with an OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // The error box every failed handler ends in.
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool Ask(QWidget* parent, const QString& question) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when nothing on the system could open it.
    virtual bool OpenUrl(const QUrl& url) = 0;
};

using WebpExporter = std::function<void(const std::string& source, const std::string& destination,
                                        int quality, int method, const LogSink& log,
                                        const CancelFlag* cancel, const ProgressSink* progress)>;

struct WindowServices {
    std::shared_ptr<FileDialogs> dialogs;
    std::shared_ptr<MessageSink> messages;
    std::shared_ptr<UrlOpener> urls;
    WebpExporter exportWebp;
    // Whether the encoder is installed; unset means it is.
    std::function<bool()> webpEncoderPresent;
    // The bytes free on the disk holding a folder, -1 when unknown; unset means unknown.
    std::function<int64_t(const QString& folder)> freeBytes;
};

// The browse dialog's filter: "All images" first, one entry per format the
// program reads, then "All files".
QString BrowseFilter();

// Where browsing for a source starts: the folder of the name given when it
// exists, else the user's Pictures folder (else home); never the working folder,
// which is the program's own when a Windows shortcut starts it.
QString BrowseStartFolder(const QString& currentName);

// The local files among what was dropped, in the order given.
QStringList DroppedFileNames(const QMimeData& data);

// The real dialogs, message boxes, URL opener and encoder.
WindowServices QtWindowServices();

}  // namespace velmora
