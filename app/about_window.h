#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "app/window_services.h"

class QLabel;

namespace velmora {

// Logo, program name with version, and the maker's notice that links to the
// maker's site. Shown without blocking; one window, reused.
class AboutWindow : public QDialog {
    Q_OBJECT

public:
    using VersionSource = std::function<std::string()>;

    AboutWindow(QWidget* parent, std::shared_ptr<UrlOpener> urls,
                VersionSource versionSource = nullptr);

    // An empty version is read from the executable's version store.
    void ShowWithAppNameAndVersion(const QString& appName, QString version);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnNoticeClick();
    void OnNoticeMouseEnter();
    void OnNoticeMouseLeave();
    void SetNoticeColor(const QColor& color);

    std::shared_ptr<UrlOpener> urls_;
    VersionSource versionSource_;
    QLabel* appLabel_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
};

}  // namespace velmora
