// Test main for tests that need a QCoreApplication.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "child_temp_folder.h"

int main(int argc, char **argv) {
    test_support::ChildTempFolder children(argv[0]);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    children.emptyAfterEachTest();
    return RUN_ALL_TESTS();
}
