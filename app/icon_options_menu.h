#pragma once

#include <QMenu>
#include <QString>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "convert/icon_export.h"

class QAction;

namespace velmora {

// "32x32, 64x64, and 256x256", as the ICO button's hint has always listed them.
QString SizeList(const std::vector<int32_t>& sides);

// The ICO button's menu: the icon's sizes and fit for this session, presets,
// and a look at the sizes before saving. Ticking a size leaves it open, so
// that several can be changed at once.
class IconOptionsMenu : public QMenu {
public:
    IconOptionsMenu(QWidget* parent, std::function<void()> changed,
                    std::function<void()> showSizes);

    IconExportOptions Chosen() const;
    // What the next icon will hold, for the ICO button's tooltip.
    QString Hint() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddSizes();
    void AddPresets();
    void AddFits();
    void Choose(const std::vector<int32_t>& sides);

    std::function<void()> changed_;
    std::vector<std::pair<QAction*, int32_t>> sizeItems_;
    QAction* padItem_ = nullptr;
};

}  // namespace velmora
