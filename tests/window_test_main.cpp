// Window tests need a QApplication; without a display they draw offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef _WIN32
    // Offscreen Qt on Windows reads fonts from a folder, and Wine has none of its
    // own: the host's DejaVu gives the texts the widths they have on Linux.
    const char* hostFonts = "Z:/usr/share/fonts/truetype/dejavu";
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") && QDir(hostFonts).exists())
        qputenv("QT_QPA_FONTDIR", hostFonts);
#endif
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
