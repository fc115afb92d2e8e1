/*
 * Keeps a status bar's text and its two optional buttons in step. Show starts a new message and
 * withdraws the batch offer, so OfferBatchWindow has to come after the Show it belongs to. The
 * buttons' handlers read the folder and file list stored by the latest of these calls.
 */
#include "app/status_line.h"

#include <QLabel>
#include <QStatusBar>
#include <QToolButton>
#include <utility>

#include "app/design_scale.h"

namespace velmora {

namespace {

QToolButton* LinkButton(QStatusBar* bar, const char* name) {
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->hide();
    bar->addPermanentWidget(button);
    return button;
}

}  // namespace

StatusLine::StatusLine(QStatusBar* bar, const QWidget* client, QObject* keyFilter,
                       OpenFolder openFolder, OpenBatch openBatch)
    : QObject(bar), client_(client) {
    bar->setSizeGripEnabled(false);
    label_ = new QLabel(bar);
    label_->setObjectName("statusLabel");
    // The text's length does not count towards the bar's width, so a long message cannot force the
    // window wider.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_->setContentsMargins(DesignScale(*client)(14), 0, 0, 0);  // in line with the controls
    bar->addWidget(label_, 1);
    openFolderButton_ = LinkButton(bar, "openFolderButton");
    openFolderButton_->setText("&Open folder");
    openFolderButton_->setToolTip("Show the folder of the saved file");
    openFolderButton_->installEventFilter(keyFilter);  // Return presses it
    // The folder is read at the click, not captured here, so the button follows the latest Show.
    connect(openFolderButton_, &QToolButton::clicked, this,
            [this, open = std::move(openFolder)] { open(savedFolder_); });
    batchOfferButton_ = LinkButton(bar, "batchOfferButton");
    connect(batchOfferButton_, &QToolButton::clicked, this,
            [this, open = std::move(openBatch)] { open(offeredFiles_); });
}

void StatusLine::Show(const QString& text, const QString& savedFolder) {
    savedFolder_ = savedFolder;
    openFolderButton_->setVisible(!savedFolder.isEmpty());
    batchOfferButton_->hide();
    label_->setToolTip(savedFolder.isEmpty() ? text : text + "\nin " + savedFolder);
    SetElided(text, savedFolder.isEmpty() ? 0 : openFolderButton_->sizeHint().width());
}

void StatusLine::OfferBatchWindow(const QStringList& fileNames) {
    // A single file needs no batch window, and any earlier offer is left as it is.
    if (fileNames.size() < 2) return;
    offeredFiles_ = fileNames;
    batchOfferButton_->setText(
        QString("Convert &all %1 in the batch window").arg(fileNames.size()));
    batchOfferButton_->show();
    // The tooltip is the source because the label itself may already hold a shortened text.
    SetElided(label_->toolTip(), batchOfferButton_->sizeHint().width());
}

// The width is reckoned, as the bar lays out the buttons beside it only later.
void StatusLine::SetElided(const QString& text, int besideWidth) {
    // The text's own left margin plus a scaled allowance of 16. With margins of 14 and 16, a
    // client 600 wide and a button of 100, the text gets 600 - 30 - 100 = 470.
    const int margins = label_->contentsMargins().left() + DesignScale(*client_)(16);
    const int width = client_->width() - margins - besideWidth;
    label_->setText(label_->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
}

}  // namespace velmora
