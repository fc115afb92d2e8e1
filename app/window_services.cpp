#include "app/window_services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStringList>

#include "convert/image_file_filter.h"

namespace velmora {

namespace {

constexpr const char* kBoxTitle = "Velmora";

class QtFileDialogs : public FileDialogs {
public:
    std::optional<QString> AskSaveFileName(QWidget* parent, const SaveRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setViewMode(QFileDialog::Detail);
        if (!request.folder.isEmpty()) dialog.setDirectory(request.folder);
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
        dialog.setDefaultSuffix("png");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }
};

class QtMessageSink : public MessageSink {
public:
    void ShowMessage(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, kBoxTitle, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    void ShowError(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, kBoxTitle, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

class QtUrlOpener : public UrlOpener {
public:
    void OpenUrl(const QUrl& url) override { QDesktopServices::openUrl(url); }
};

}  // namespace

QString BrowseFilter() {
    QStringList entries;
    QStringList all;
    for (const ImageFileKind& kind : kImageFileKinds) {
        QStringList patterns;
        for (const QString& extension :
             QString::fromUtf8(kind.extensions).split(' ', Qt::SkipEmptyParts))
            patterns << "*" + extension;
        all << patterns;
        entries << QString::fromUtf8(kind.label) + " (" + patterns.join(' ') + ")";
    }
    entries.prepend("All images (" + all.join(' ') + ")");
    entries << "All files (*)";
    return entries.join(";;");
}

QString BrowseStartFolder(const QString& currentName) {
    const QFileInfo current(currentName);
    QString folder = current.isAbsolute() ? current.absolutePath() : QString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return QDir::toNativeSeparators(folder);
}

WindowServices QtWindowServices() {
    return {std::make_shared<QtFileDialogs>(), std::make_shared<QtMessageSink>(),
            std::make_shared<QtUrlOpener>(), ExportWebp};
}

}  // namespace velmora
