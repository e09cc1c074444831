#include <gmock/gmock.h>

#include "tests/support/loopback.h"

int main(int argc, char** argv) {
    test::stay_on_loopback();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
