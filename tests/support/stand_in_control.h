// Drives the stand-in service through its control endpoint: scenario
// switches, the request log, push notices.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <string>

namespace orvane::test {

class StandInControl {
public:
    explicit StandInControl(std::string base_url) : base_url_(std::move(base_url)) {}

    // A GET of the control endpoint, parsed; null when it did not answer.
    Json::Value Get(const std::string& target) const {
        httplib::Client client(base_url_);
        auto answer = client.Get(target);
        Json::Value value;
        EXPECT_TRUE(answer && answer->status == 200) << target;
        if (answer && answer->status == 200) Json::Reader().parse(answer->body, value);
        return value;
    }
    // A POST of a JSON text; fails the test unless the stand-in took it.
    void Post(const std::string& target, const std::string& json) const {
        httplib::Client client(base_url_);
        auto answer = client.Post(target, json, "application/json");
        ASSERT_TRUE(answer) << target;
        ASSERT_EQ(answer->status, 200) << answer->body;
    }
    void Post(const std::string& target, const Json::Value& body) const {
        Post(target, Json::FastWriter().write(body));
    }
    // Merges scenario switches.
    void Scenario(const std::string& json) const { Post("/__scenario", json); }
    void Scenario(const Json::Value& switches) const { Post("/__scenario", switches); }
    // The requests to a path that the stand-in has finished (their
    // parameters and outcome are in), oldest first.
    Json::Value Requests(const std::string& path) const {
        const Json::Value log = Get("/__requests?path=" + path);
        Json::Value done(Json::arrayValue);
        for (const Json::Value& request : log["requests"]) {
            if (request["outcome"].asString() != "pending") done.append(request);
        }
        return done;
    }

private:
    std::string base_url_;
};

}  // namespace orvane::test
