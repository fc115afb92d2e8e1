/*
 * Answers the windows' requests through Qt: file dialogs, message boxes, the system's URL handler,
 * the WebP encoder and the free disk space. QtWindowServices bundles one object or function for
 * each into a WindowServices value, so callers see only the interfaces. The dialogs and boxes
 * block until the user answers, and a cancelled dialog comes back as an empty result. Both ways of
 * opening images share the filter text built from the table of image kinds.
 */
#include "app/window_services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringList>

#include "convert/image_file_filter.h"

namespace velmora {

namespace {

constexpr const char* kBoxTitle = "Velmora";

// In the dialog's history (its Back list and folder box) and its sidebar, so
// saving there again is one click, while the dialog itself starts beside the source.
void OfferRecentFolder(QFileDialog& dialog, const QString& folder) {
    // Compares with the folder the dialog shows now, so the caller must set the start folder
    // first; a recent folder equal to it would add nothing.
    if (folder.isEmpty() || QDir(folder) == dialog.directory()) return;
    dialog.setHistory(QStringList(folder));
    QList<QUrl> places = dialog.sidebarUrls();
    const QUrl url = QUrl::fromLocalFile(folder);
    // The sidebar keeps its existing places, and a folder already among them is not listed twice.
    if (!places.contains(url)) dialog.setSidebarUrls(places << url);
}

class QtFileDialogs : public FileDialogs {
public:
    std::optional<QString> AskSaveFileName(QWidget* parent, const SaveRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setViewMode(QFileDialog::Detail);
        // An empty folder leaves the dialog at its own default directory.
        if (!request.folder.isEmpty()) dialog.setDirectory(request.folder);
        OfferRecentFolder(dialog, request.recentFolder);
        // Only the last part of the name is passed, "photo.ico" for "/data/photo.ico": selecting
        // an absolute path would move the dialog away from the folder set above.
        dialog.selectFile(QFileInfo(request.fileName).fileName());
        dialog.setDefaultSuffix(request.defaultSuffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<QString> AskOpenFileName(QWidget* parent, const QString& folder) override {
        QFileDialog dialog(parent, QString(), folder, BrowseFilter());
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // A name typed without an extension is completed, so "photo" is looked up as "photo.png".
        dialog.setDefaultSuffix("png");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }
    QStringList AskOpenFileNames(QWidget* parent, const QString& folder) override {
        return QFileDialog::getOpenFileNames(parent, "Add images", folder, BrowseFilter());
    }
    std::optional<QString> AskFolder(QWidget* parent, const QString& folder) override {
        const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), folder);
        // Qt reports a cancel as an empty string; callers of this interface expect no value
        // instead.
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    }
};

class QtMessageSink : public MessageSink {
public:
    void ShowMessage(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, kBoxTitle, text, QMessageBox::Ok, parent);
        // Without this, Qt guesses the format, and a message quoting a file name with something
        // like "<b>" in it could be shown as rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    void ShowError(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, kBoxTitle, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    bool Ask(QWidget* parent, const QString& question) override {
        QMessageBox box(QMessageBox::Question, kBoxTitle, question,
                        QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        // Enter pressed without thinking answers No, and so does Escape; just an explicit Yes
        // returns true.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
};

class QtUrlOpener : public UrlOpener {
public:
    bool OpenUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

}  // namespace

QString BrowseFilter() {
    QStringList entries;
    QStringList all;
    for (const ImageFileKind& kind : kImageFileKinds) {
        // Each kind's patterns go both into its own entry and into the joint one. Extensions of
        // ".jpg .jpeg" become "*.jpg *.jpeg", so they must carry their dot in the table.
        QStringList patterns;
        for (const QString& extension :
             QString::fromUtf8(kind.extensions).split(' ', Qt::SkipEmptyParts))
            patterns << "*" + extension;
        all << patterns;
        entries << QString::fromUtf8(kind.label) + " (" + patterns.join(' ') + ")";
    }
    // Added after the loop, when the patterns of every kind are known, but put in front because
    // the dialog starts on the first entry.
    entries.prepend("All images (" + all.join(' ') + ")");
    entries << "All files (*)";
    return entries.join(";;");
}

QString BrowseStartFolder(const QString& currentName) {
    const QFileInfo current(currentName);
    // A relative name would resolve against the working folder, so it counts as having no folder
    // at all.
    QString folder = current.isAbsolute() ? current.absolutePath() : QString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return QDir::toNativeSeparators(folder);
}

QStringList DroppedFileNames(const QMimeData& data) {
    QStringList fileNames;
    // A drag from a browser may carry web addresses; these have no local path and are skipped.
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) fileNames << url.toLocalFile();
    return fileNames;
}

// The values are matched to the fields of WindowServices by position, so their order here must
// follow the struct.
WindowServices QtWindowServices() {
    return {std::make_shared<QtFileDialogs>(), std::make_shared<QtMessageSink>(),
            std::make_shared<QtUrlOpener>(),
            // ExportWebp without the command's words, which the windows do not show.
            [](const std::string& source, const std::string& destination, int quality, int method,
               const LogSink& log, const CancelFlag* cancel, const ProgressSink* progress) {
                ExportWebp(source, destination, quality, method, log, cancel, progress);
            },
            [] { return QFileInfo(QString::fromStdString(WebpEncoderPath())).isExecutable(); },
            [](const QString& folder) -> int64_t {
                // An invalid volume, as for a folder that does not exist, gives -1 and not 0,
                // which would read as a full disk.
                const QStorageInfo disk(folder);
                return disk.isValid() ? disk.bytesAvailable() : -1;
            }};
}

}  // namespace velmora
