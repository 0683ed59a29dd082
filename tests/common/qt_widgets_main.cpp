// Test main for tests that need a QApplication.
#include <QApplication>
#include <gtest/gtest.h>

#include "child_temp_folder.h"

int main(int argc, char **argv) {
    test_support::ChildTempFolder children(argv[0]);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    children.emptyAfterEachTest();
    return RUN_ALL_TESTS();
}
