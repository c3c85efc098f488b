#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // No display unless a test run asks for one (the Xvfb runs do).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont("Tahoma", 8));
    return RUN_ALL_TESTS();
}
