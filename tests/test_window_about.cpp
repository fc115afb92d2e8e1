/*
 * Drives a real About window through its Qt widgets, finding the labels by object name, and checks
 * caption, reuse, hover colours, link and layout. A fake URL opener records what would be opened,
 * and a callback stands in for the version store and counts its reads. Tests change storedVersion
 * before showing the window, since the callback looks at it only when called.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <cmath>
#include <memory>

#include "app/about_window.h"
#include "tests/window_test_fakes.h"

namespace velmora {
namespace {

// Design sizes are in pixels at 120 dpi, rounded to the nearest whole one: 546 stays 546 at 120
// dpi and becomes 437 (from 436.8) at 96.
int Px(const QWidget& widget, int design) {
    return int(std::lround(design * widget.logicalDpiX() / 120.0));
}

// Member order matters. The owner, the fake and the version fields must exist before the window
// that uses them, and the labels can be looked up only after it. Destruction runs backwards, so
// the window leaves its parent before the owner goes; otherwise the owner would delete a child
// that is not on the heap.
class AboutWindowTest : public ::testing::Test {
  protected:
    QWidget owner;
    std::shared_ptr<test::FakeUrls> urls = std::make_shared<test::FakeUrls>();
    int versionReads = 0;
    std::string storedVersion = "1.1.3.2";
    AboutWindow about{&owner, urls, [this] {
                          ++versionReads;
                          return storedVersion;
                      }};
    QLabel* appLabel = about.findChild<QLabel*>("appLabel");
    QLabel* noticeLabel = about.findChild<QLabel*>("noticeLabel");
};

TEST_F(AboutWindowTest, CaptionTakesTheGivenVersionOrReadsTheStore) {
    struct Case {
        std::string stored;
        QString given;
        QString caption;
        int reads;
    } cases[] = {
        {"1.1.3.2", "", "Velmora V 1.1.3.2", 1},
        {"1.1.3.2", "2.0", "Velmora V 2.0", 0},
        {"", "", "Velmora V ", 1},
    };
    // One window serves all cases, so the counter is reset each round. A given version wins
    // without touching the store, and an empty stored one leaves the caption ending in a space.
    for (const Case& c : cases) {
        storedVersion = c.stored;
        versionReads = 0;
        about.ShowWithAppNameAndVersion("Velmora", c.given);
        EXPECT_EQ(appLabel->text(), c.caption);
        EXPECT_EQ(versionReads, c.reads) << c.caption.toStdString();
    }
}

TEST_F(AboutWindowTest, DefaultVersionSourceIsTheExecutablesStore) {
    // No callback is passed, so storedVersion plays no part and the text must come from the
    // window's own default source.
    AboutWindow plain(&owner, urls);
    plain.ShowWithAppNameAndVersion("Velmora", "");
    EXPECT_EQ(plain.findChild<QLabel*>("appLabel")->text(), "Velmora V 1.1.3.2");
}

TEST_F(AboutWindowTest, ShowsWithoutBlockingAndIsReused) {
    EXPECT_FALSE(about.isVisible());
    about.ShowWithAppNameAndVersion("Velmora", "");
    EXPECT_TRUE(about.isVisible());
    EXPECT_FALSE(about.isModal());
    // Closing must only hide the window: it is a fixture member and is shown again below.
    about.close();
    EXPECT_FALSE(about.isVisible());
    about.ShowWithAppNameAndVersion("Velmora", "9");
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(owner.findChildren<AboutWindow*>().size(), 1);
    EXPECT_EQ(appLabel->text(), "Velmora V 9");
}

TEST_F(AboutWindowTest, NoticeTurnsNavyOnEnterBlackOnLeaveAndOpensTheSite) {
    const QColor initial = noticeLabel->palette().color(QPalette::WindowText);
    QEvent enter(QEvent::Enter);
    // sendEvent delivers before it returns, so the palette can be read on the next line without
    // running an event loop.
    QApplication::sendEvent(noticeLabel, &enter);
    EXPECT_EQ(noticeLabel->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(noticeLabel, &leave);
    EXPECT_EQ(noticeLabel->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_TRUE(initial.isValid());

    const QPointF inside(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, inside, noticeLabel->mapToGlobal(inside),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The button list is empty because it describes the state after the release. Press and release
    // share one point inside the label, making a complete click.
    QMouseEvent release(QEvent::MouseButtonRelease, inside, noticeLabel->mapToGlobal(inside),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(noticeLabel, &press);
    QApplication::sendEvent(noticeLabel, &release);
    ASSERT_EQ(urls->opened.size(), 1u);
    EXPECT_EQ(urls->opened[0].host(), "velmora.example");
    EXPECT_EQ(noticeLabel->toolTip(), "Goto velmora.example");
    EXPECT_EQ(noticeLabel->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(AboutWindowTest, LaidOutAtTheScreensDensity) {
    EXPECT_EQ(about.windowTitle(), "About");
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_EQ(about.size(), QSize(Px(about, 546), Px(about, 497)));
    EXPECT_EQ(appLabel->size(), QSize(Px(about, 333), Px(about, 35)));
    // The tolerance of one pixel absorbs the rounding of scaled sizes and of integer centres.
    EXPECT_NEAR(appLabel->geometry().center().x(), about.width() / 2, 1);
    EXPECT_TRUE(appLabel->font().bold());
    EXPECT_EQ(appLabel->font().pixelSize(), Px(about, 25));
    EXPECT_NEAR(noticeLabel->geometry().center().x(), appLabel->geometry().center().x(), 1);

    const QLabel* logo = about.findChild<QLabel*>("logo");
    ASSERT_NE(logo, nullptr);
    const QPixmap pixmap = logo->pixmap();
    ASSERT_FALSE(pixmap.isNull());
    // The square logo fills the panel's height, keeping its shape.
    const QSizeF shown = pixmap.deviceIndependentSize();
    // The size is taken in device-independent units, as the label's height is, so the comparison
    // also holds on a screen with a pixel ratio above 1.
    EXPECT_EQ(shown.width(), shown.height());
    EXPECT_EQ(int(shown.height()), logo->height());
    EXPECT_TRUE(pixmap.hasAlphaChannel());
}

}  // namespace
}  // namespace velmora
