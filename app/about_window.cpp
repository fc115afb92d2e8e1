/*
 * Lays out a small fixed-size window once, at positions scaled by DesignScale, and turns one of
 * its labels into a link. ShowWithAppNameAndVersion fills in the name line and brings the window
 * forward, and it can be called again for a later showing. The notice is a plain label, so the
 * window filters that label's events: entering and leaving recolour it, and a left release inside
 * it opens the maker's URL through the shared UrlOpener.
 */
#include "app/about_window.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include "app/design_scale.h"
#include "platform/maker_settings.h"
#include "platform/version.h"

namespace velmora {

namespace {

const QColor kNoticeHoverColor(0, 0, 128);  // navy
const QColor kNoticeLeftColor(0, 0, 0);

}  // namespace

AboutWindow::AboutWindow(QWidget* parent, std::shared_ptr<UrlOpener> urls,
                         VersionSource versionSource)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      urls_(std::move(urls)),
      versionSource_(versionSource ? std::move(versionSource) : GetFileVersionText) {
    setObjectName("aboutWindow");
    setWindowTitle("About");
    setModal(false);
    const DesignScale px(*this);
    setFixedSize(px(546), px(497));

    auto* logoPanel = new QFrame(this);
    logoPanel->setObjectName("logoPanel");
    logoPanel->setFrameShape(QFrame::NoFrame);
    logoPanel->setGeometry(px.Rect(32, 16, 480, 344));
    auto* logo = new QLabel(logoPanel);
    logo->setObjectName("logo");
    logo->setGeometry(0, 0, logoPanel->width(), logoPanel->height());
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap stored(":/velmora/logo.png");
    const qreal ratio = devicePixelRatioF();
    // Scaled in device pixels and then marked with the ratio: at a ratio of 1.5, a label 480 wide
    // gets a pixmap fitted into 720 pixels that is still drawn 480 wide, and so stays sharp.
    QPixmap fitted =
        stored.scaled(logo->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    fitted.setDevicePixelRatio(ratio);
    logo->setPixmap(fitted);

    appLabel_ = new QLabel("Velmora", this);
    appLabel_->setObjectName("appLabel");
    appLabel_->setGeometry((width() - px(333)) / 2, px(368), px(333), px(35));
    appLabel_->setAlignment(Qt::AlignCenter);
    QFont bold = appLabel_->font();
    bold.setBold(true);
    bold.setPixelSize(px(25));
    appLabel_->setFont(bold);

    noticeLabel_ = new QLabel(kMakerNotice, this);
    noticeLabel_->setObjectName("noticeLabel");
    noticeLabel_->setGeometry(appLabel_->geometry().center().x() - px(450) / 2, px(416), px(450),
                              px(60));
    noticeLabel_->setAlignment(Qt::AlignCenter);
    noticeLabel_->setCursor(Qt::PointingHandCursor);
    noticeLabel_->setToolTip(QString("Goto ") + kMakerHost);
    // Sends the label's events through eventFilter first; without it neither the hover colour nor
    // the click would work.
    noticeLabel_->installEventFilter(this);
}

void AboutWindow::ShowWithAppNameAndVersion(const QString& appName, QString version) {
    if (version.isEmpty()) version = QString::fromStdString(versionSource_());
    // Both values go into one arg call, so a "%2" inside the name is not taken for a placeholder.
    appLabel_->setText(QString("%1 V %2").arg(appName, version));
    show();
    // A window that is already open behind others is not moved by show alone.
    raise();
    activateWindow();
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == noticeLabel_) {
        switch (event->type()) {
            case QEvent::Enter:
                OnNoticeMouseEnter();
                break;
            case QEvent::Leave:
                OnNoticeMouseLeave();
                break;
            case QEvent::MouseButtonRelease:
                // Qt sends the release to the label that took the press, even when the pointer has
                // left it, so the position is tested: dragging off the notice before letting go
                // opens nothing.
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                    noticeLabel_->rect().contains(
                        static_cast<QMouseEvent*>(event)->position().toPoint()))
                    OnNoticeClick();
                break;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The bare host of the notice is opened with its scheme: a scheme-less URL
// would be taken for a local file.
void AboutWindow::OnNoticeClick() {
    urls_->OpenUrl(QUrl(kMakerUrl));
}

void AboutWindow::OnNoticeMouseEnter() {
    SetNoticeColor(kNoticeHoverColor);
}

void AboutWindow::OnNoticeMouseLeave() {
    SetNoticeColor(kNoticeLeftColor);
}

void AboutWindow::SetNoticeColor(const QColor& color) {
    // Changes one role in a copy of the label's palette, which keeps its other colours.
    QPalette palette = noticeLabel_->palette();
    palette.setColor(QPalette::WindowText, color);
    noticeLabel_->setPalette(palette);
}

}  // namespace velmora
