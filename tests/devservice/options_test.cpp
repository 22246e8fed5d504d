/*
 * Checks ParseOptions: the values used when no arguments are given, both the "--name value" and
 * "--name=value" spellings, repeated --scenario options gathered into config.scenario, and refusal
 * of bad input with a non-empty error message.
 */
#include "devservice/options.h"

#include <gtest/gtest.h>

namespace orvane::devservice {
namespace {

TEST(Options, DefaultsMatchTheDeploymentFile) {
    Options options;
    std::string error;
    // An empty argument list must succeed and leave the defaults in place.
    ASSERT_TRUE(ParseOptions({}, options, error));
    EXPECT_EQ(options.config.host, "127.0.0.1");
    EXPECT_EQ(options.config.port, 18080);
    EXPECT_EQ(options.config.push_port, 18081);
    EXPECT_TRUE(options.deployment.empty());
    EXPECT_TRUE(options.config.log_requests);
}

TEST(Options, ReadsEveryOption) {
    Options options;
    std::string error;
    // Mixes both spellings in one call. --scenario appears twice, and each occurrence adds one
    // member.
    ASSERT_TRUE(ParseOptions({"--port", "0", "--push-port=0", "--host", "127.0.0.9", "--deployment",
                              "/tmp/d.json", "--fixtures=/tmp/f", "--scenario", "update_code=2",
                              "--scenario", "signed_elsewhere=13800000001", "--quiet"},
                             options, error))
        << error;
    // A port of 0 is accepted for both ports.
    EXPECT_EQ(options.config.port, 0);
    EXPECT_EQ(options.config.push_port, 0);
    EXPECT_EQ(options.config.host, "127.0.0.9");
    EXPECT_EQ(options.deployment, "/tmp/d.json");
    EXPECT_EQ(options.config.fixtures_folder, "/tmp/f");
    // Scenario values given on the command line stay text, so "2" is read as a string.
    EXPECT_EQ(options.config.scenario["update_code"].asString(), "2");
    EXPECT_EQ(options.config.scenario["signed_elsewhere"].asString(), "13800000001");
    EXPECT_FALSE(options.config.log_requests);
}

TEST(Options, RefusesBadInput) {
    // Covers a non-loopback host or a host name, ports outside 0 to 65535 or not numeric, an
    // option with no value, an unknown scenario switch and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {"--host", "0.0.0.0"},
        {"--host", "192.168.1.5"},
        {"--host=localhost"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--push-port", "http"},
        {"--port"},
        {"--scenario", "no_such_switch=1"},
        {"--frobnicate", "1"},
    };
    for (const auto& args : cases) {
        Options options;
        std::string error;
        // args[0] names the case in the failure message.
        EXPECT_FALSE(ParseOptions(args, options, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace orvane::devservice
