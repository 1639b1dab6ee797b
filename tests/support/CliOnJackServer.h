// The fixture of a test of velorin-cli run as a program on a JACK server of its own, with no
// display: the server starts before each test and stops after it.
#pragma once

#include "JackServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velorin::test {

class CliOnJackServer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The command line needs no display; none is there while these run.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    void SetUp() override { server.start(); }
    void TearDown() override { server.stop(); }

    JackServer server{JackServer::UniqueName(), kTestPeriodFrames};
};

} // namespace velorin::test
