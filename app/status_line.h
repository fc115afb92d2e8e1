#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QStatusBar;
class QToolButton;
class QWidget;

namespace velmora {

// The line under the main window's buttons: what the last command did,
// shortened in its middle to fit (its tooltip keeps it whole), with "Open
// folder" after a save and, after a drop of several files, the offer of the
// batch window. Its controls are named statusLabel, openFolderButton and
// batchOfferButton.
class StatusLine : public QObject {
public:
    using OpenFolder = std::function<void(const QString& folder)>;
    using OpenBatch = std::function<void(const QStringList& fileNames)>;

    // `client` gives the width the text may take; `keyFilter` sees the keys of
    // the Open folder button.
    StatusLine(QStatusBar* bar, const QWidget* client, QObject* keyFilter, OpenFolder openFolder,
               OpenBatch openBatch);

    // `savedFolder`, when given, is where the file went: in the tooltip and behind "Open folder".
    void Show(const QString& text, const QString& savedFolder = QString());
    // Until the line says something else.
    void OfferBatchWindow(const QStringList& fileNames);

private:
    void SetElided(const QString& text, int besideWidth);

    const QWidget* client_;
    QLabel* label_;
    QToolButton* openFolderButton_;
    QToolButton* batchOfferButton_;
    QString savedFolder_;
    QStringList offeredFiles_;
};

}  // namespace velmora
