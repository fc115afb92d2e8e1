#pragma once

#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace velmora {

// Layouts are drawn at 120 pixels per inch and scaled to the screen's logical
// density when a window is built.
class DesignScale {
public:
    explicit DesignScale(const QWidget& widget) : factor_(widget.logicalDpiX() / 120.0) {}

    int operator()(int designPixels) const { return int(std::lround(designPixels * factor_)); }
    QRect Rect(int left, int top, int width, int height) const {
        return {(*this)(left), (*this)(top), (*this)(width), (*this)(height)};
    }

private:
    double factor_;
};

// Moves `window` to `designPlace` (its top-left corner), or as little from there as
// needed to be whole on its screen's free area, shrinking it to fit first: a large
// scale on a small screen would put it partly off. The frame is not known before
// the window is shown, so room is left for a usual one.
inline void PlaceInsideScreen(QWidget& window, QPoint designPlace) {
    const DesignScale px(window);
    const QRect available = window.screen()->availableGeometry();
    const QSize frame(px(16), px(40));
    window.resize(window.size().boundedTo(available.size() - frame));
    const QSize framed = window.size() + frame;
    const int x = std::clamp(designPlace.x(), available.left(),
                             std::max(available.left(), available.right() + 1 - framed.width()));
    const int y = std::clamp(designPlace.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - framed.height()));
    window.move(x, y);
}

}  // namespace velmora
