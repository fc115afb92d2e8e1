#pragma once

#include <QRect>
#include <QWidget>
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

}  // namespace velmora
