// The program's icon, drawn from the SVG built into keyfetch and set on the
// application, so every window carries it (this needs Qt's SVG plug-in at run
// time).
#include <QApplication>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(AppIcon, WindowsCarryTheDrawnIcon) {
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 48, 256}) {
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        EXPECT_EQ(image.pixelColor(size / 2, size / 2).alpha(), 255) << size;  // the drawing
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << size;                  // its rounded corner
    }
}

}  // namespace
