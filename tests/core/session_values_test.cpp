/*
 * Tests the process-wide SessionValues store. SignOut clears the sign-in fields but keeps the user
 * id and token, and a Snapshot taken on another thread during Replace calls returns one whole set
 * of values. The fixture clears the shared instance before and after each test so that no values
 * carry over between tests.
 */
#include "core/session_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace orvane {
namespace {

class SessionValuesTest : public ::testing::Test {
protected:
    void SetUp() override { SessionValues::Instance().Clear(); }
    void TearDown() override { SessionValues::Instance().Clear(); }
};

TEST_F(SessionValuesTest, SignOutDropsNameAndSessionButKeepsUserAndToken) {
    SessionSnapshot values;
    values.signed_in = true;
    values.account_name = "a@example.org";
    values.session_id = "s1";
    values.user_id = "9";
    values.token = "tok";
    SessionValues::Instance().Replace(values);
    SessionValues::Instance().SignOut();
    const SessionSnapshot now = SessionValues::Instance().Snapshot();
    EXPECT_FALSE(now.signed_in);
    EXPECT_EQ(now.account_name, "");
    EXPECT_EQ(now.session_id, "");
    EXPECT_EQ(now.user_id, "9");
    EXPECT_EQ(now.token, "tok");
}

// A reader on another thread never sees the values of two sign-ins mixed.
TEST_F(SessionValuesTest, ReadersSeeWholeSignIns) {
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!stop) {
            const SessionSnapshot s = SessionValues::Instance().Snapshot();
            // An empty session id is the cleared state before the first Replace, so there is
            // nothing to compare.
            if (s.session_id.empty()) continue;
            // Each sign-in derives all three fields from the same number, so a snapshot that took
            // fields from two sign-ins would break this relation.
            if (s.account_name != "user" + s.session_id || s.user_id != s.session_id) ++mixed;
        }
    });
    for (int i = 1; i <= 2000; ++i) {
        SessionSnapshot values;
        values.session_id = std::to_string(i);
        values.user_id = values.session_id;
        values.account_name = "user" + values.session_id;
        SessionValues::Instance().Replace(values);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace orvane
