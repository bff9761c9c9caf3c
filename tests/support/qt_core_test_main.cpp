// The main of the test programs that run the launcher's programs through QProcess, which needs a
// QCoreApplication.

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
