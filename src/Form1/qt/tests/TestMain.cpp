#include <gtest/gtest.h>

#include "Form1/qt/Application.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests fork this process, which holds the application and nothing else.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The window tests need no display; listing them at build time must not need one either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
