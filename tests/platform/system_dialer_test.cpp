// The system dialer's dispatch: it reads the phonebook entry the client
// wrote, hands the dial to the backend of the entry's VPN strategy and keeps
// the handles; recording backends stand in for the tunnel software.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/dial_backend.h"
#include "platform/remote_access.h"
#include "platform_test_util.h"
#include "support/recording_dial_backend.h"

namespace orvane::platform {
namespace {

using ::orvane::test::RecordingDialBackend;

// The tests rely on 102 holding an IKEv2 entry and 106 a PPTP entry, both named pellix_jsq, and on
// 104 holding an L2TP entry named l2tp_connect.
const std::string kPbkFolder = ORVANE_FIXTURES_DIR "/../../res/resources/PBK/";
const std::string kIkev2Phonebook = kPbkFolder + "102";
const std::string kL2tpPhonebook = kPbkFolder + "104";
const std::string kPptpPhonebook = kPbkFolder + "106";

RasDialParams Params(const std::string& entry = kDialEntryName) {
    // By default the dial uses kDialEntryName, and any other entry name reaches the dialer
    // unchanged.
    return RasDialParams{entry, "203.0.113.7", "tunnel-user", "tunnel-secret"};
}

class SystemDialerTest : public ::testing::Test {
  protected:
    // The dialer takes ownership of both backends. ike_ and pptp_ are raw pointers kept only to
    // inspect them, and they are valid as long as dialer_ is. No L2TP backend is set.
    SystemDialerTest() {
        auto ike = std::make_unique<RecordingDialBackend>();
        auto pptp = std::make_unique<RecordingDialBackend>();
        ike_ = ike.get();
        pptp_ = pptp.get();
        dialer_.SetBackend(kVpnStrategyIkev2, std::move(ike));
        dialer_.SetBackend(kVpnStrategyPptp, std::move(pptp));
    }

    // Dials and returns the handle (0 when the dial was refused).
    RasConnection Dial(const std::string& phonebook, const RasDialParams& params,
                       uint32_t expected = kRasOk) {
        // Starting at 99 shows whether the dialer wrote the handle: a refused dial must leave 0.
        RasConnection connection = 99;
        EXPECT_EQ(dialer_.Dial(
                      phonebook, params, [](RasConnection, uint32_t, uint32_t) {}, &connection),
                  expected);
        return connection;
    }

    SystemDialer dialer_;
    RecordingDialBackend* ike_ = nullptr;
    RecordingDialBackend* pptp_ = nullptr;
};

TEST_F(SystemDialerTest, EachStrategyGoesToItsBackendWithTheEntryAndParameters) {
    struct Case {
        std::string phonebook;
        int strategy;
    };
    for (const Case& c :
         {Case{kIkev2Phonebook, kVpnStrategyIkev2}, Case{kPptpPhonebook, kVpnStrategyPptp}}) {
        SCOPED_TRACE(c.phonebook);
        RecordingDialBackend* chosen = c.strategy == kVpnStrategyIkev2 ? ike_ : pptp_;
        RecordingDialBackend* other = c.strategy == kVpnStrategyIkev2 ? pptp_ : ike_;
        // Comparing the other backend's dial count before and after shows the dial went to exactly
        // one backend.
        const std::size_t other_before = other->dials().size();

        const RasConnection connection = Dial(c.phonebook, Params());
        ASSERT_NE(connection, 0u);
        ASSERT_FALSE(chosen->dials().empty());
        const auto call = chosen->dials().back();
        EXPECT_EQ(call.connection, connection);
        EXPECT_EQ(call.entry.name, "pellix_jsq");
        EXPECT_EQ(call.entry.vpn_strategy(), c.strategy);
        // The entry reaches the backend with its phonebook keys, as IpPrioritizeRemote shows.
        EXPECT_EQ(call.entry.Get("IpPrioritizeRemote"), "0");
        EXPECT_EQ(call.params.phone_number, "203.0.113.7");
        EXPECT_EQ(call.params.user, "tunnel-user");
        EXPECT_EQ(call.params.password, "tunnel-secret");
        EXPECT_EQ(other->dials().size(), other_before);
    }
}

TEST_F(SystemDialerTest, TheBackendsStateAndDropReachTheCaller) {
    uint32_t seen_state = 0;
    RasConnection seen_connection = 0;
    RasConnection connection = 0;
    ASSERT_EQ(dialer_.Dial(
                  kPptpPhonebook, Params(),
                  [&](RasConnection c, uint32_t state, uint32_t) {
                      seen_connection = c;
                      seen_state = state;
                  },
                  &connection),
              kRasOk);
    // A report from the backend reaches the caller's callback carrying the dialer's handle, which
    // is the same number the backend was given.
    pptp_->Report(kRasConnected, kRasOk);
    EXPECT_EQ(seen_connection, connection);
    EXPECT_EQ(seen_state, kRasConnected);

    uint32_t state = 0;
    EXPECT_EQ(dialer_.GetConnectStatus(connection, &state), kRasOk);
    EXPECT_EQ(state, kRasConnected);
    bool dropped = false;
    EXPECT_EQ(dialer_.NotifyOnDisconnect(connection, [&] { dropped = true; }), kRasOk);
    // Drop fires the disconnect notification and makes the dialer forget the handle, so its status
    // is refused afterwards.
    pptp_->Drop();
    EXPECT_TRUE(dropped);
    EXPECT_EQ(dialer_.GetConnectStatus(connection, &state), kRasErrorInvalidHandle);
}

TEST(SystemDialerErrorsTest, RefusedDialsGiveTheirCodesAndNoHandle) {
    test::TempDir folder;
    folder.Write("no_strategy.pbk", "[pellix_jsq]\nType=2\n");
    folder.Write("unknown_strategy.pbk", "[pellix_jsq]\nVpnStrategy=5\n");
    struct Case {
        std::string name;
        std::string phonebook;
        std::string entry;
        uint32_t error;
    };
    const Case cases[] = {
        {"IKEv2 without strongSwan", kIkev2Phonebook, kDialEntryName, kRasErrorStrongSwanMissing},
        {"PPTP without pppd", kPptpPhonebook, kDialEntryName, kRasErrorPppMissing},
        {"L2TP never offered", kL2tpPhonebook, "l2tp_connect", kRasErrorL2tpNotOffered},
        {"missing file", folder.File("absent.pbk"), kDialEntryName,
         kRasErrorCannotFindPhonebookEntry},
        {"missing entry", kPptpPhonebook, "other_entry", kRasErrorCannotFindPhonebookEntry},
        {"no strategy", folder.File("no_strategy.pbk"), kDialEntryName, kRasErrorNotSupported},
        {"unknown strategy", folder.File("unknown_strategy.pbk"), kDialEntryName,
         kRasErrorNotSupported},
    };
    // With no backends, IKEv2 and PPTP entries fail with the errors for their missing software,
    // L2TP is refused outright, a missing file or entry cannot be found, and an entry with no
    // VpnStrategy key or an unknown value is not supported. In every case the handle is reset to 0
    // and the callback never runs.
    SystemDialer dialer;  // no backends
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasConnection connection = 99;
        bool called = false;
        EXPECT_EQ(dialer.Dial(
                      c.phonebook, Params(c.entry),
                      [&](RasConnection, uint32_t, uint32_t) { called = true; }, &connection),
                  c.error);
        EXPECT_EQ(connection, 0u);
        EXPECT_FALSE(called);
    }
    EXPECT_TRUE(dialer.EnumConnections().empty());
    // The free function and the dialer's ErrorText give the same text.
    EXPECT_EQ(RasErrorText(kRasErrorL2tpNotOffered), "L2TP connections are not offered.");
    EXPECT_EQ(dialer.ErrorText(kRasErrorL2tpNotOffered), "L2TP connections are not offered.");
}

TEST_F(SystemDialerTest, ARefusedDialFreesItsHandle) {
    pptp_->RefuseDials(kRasErrorNoKernelPpp);
    EXPECT_EQ(Dial(kPptpPhonebook, Params(), kRasErrorNoKernelPpp), 0u);
    ASSERT_EQ(pptp_->dials().size(), 1u);
    // The backend was handed a real handle before it refused, yet the dialer keeps nothing of it
    // afterwards.
    const RasConnection refused = pptp_->dials()[0].connection;
    EXPECT_NE(refused, 0u);
    EXPECT_EQ(dialer_.HangUp(refused), kRasErrorInvalidHandle);
    uint32_t state = 0;
    EXPECT_EQ(dialer_.GetConnectStatus(refused, &state), kRasErrorInvalidHandle);
    EXPECT_TRUE(dialer_.EnumConnections().empty());

    // A second dial after the failure works.
    pptp_->RefuseDials(kRasOk);
    const RasConnection next = Dial(kPptpPhonebook, Params());
    EXPECT_NE(next, 0u);
    // The refused handle is not reused for the next dial.
    EXPECT_NE(next, refused);
    EXPECT_EQ(dialer_.EnumConnections().size(), 1u);
}

TEST_F(SystemDialerTest, HandlesAreUniqueAndEnumListsOnlyWhatRuns) {
    std::set<RasConnection> seen;
    // Ten dials across two backends must give ten distinct handles, none of them 0.
    for (int i = 0; i < 5; ++i) {
        seen.insert(Dial(kIkev2Phonebook, Params()));
        seen.insert(Dial(kPptpPhonebook, Params()));
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen.count(0), 0u);

    // One per backend runs: the latest of each.
    auto listed = dialer_.EnumConnections();
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& info : listed) EXPECT_EQ(info.entry, "pellix_jsq");
    std::set<RasConnection> running = {listed[0].connection, listed[1].connection};
    EXPECT_EQ(running,
              (std::set<RasConnection>{ike_->ActiveConnection(), pptp_->ActiveConnection()}));

    // A tunnel that went down by itself is no longer listed.
    pptp_->Drop();
    listed = dialer_.EnumConnections();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].connection, ike_->ActiveConnection());
}

TEST_F(SystemDialerTest, HangUpOfAnUnknownHandleIsRefused) {
    // Handle 0 and a number never issued are both refused without reaching either backend.
    EXPECT_EQ(dialer_.HangUp(0), kRasErrorInvalidHandle);
    EXPECT_EQ(dialer_.HangUp(12345), kRasErrorInvalidHandle);
    EXPECT_TRUE(ike_->hang_ups().empty());
    EXPECT_TRUE(pptp_->hang_ups().empty());

    const RasConnection connection = Dial(kPptpPhonebook, Params());
    EXPECT_EQ(dialer_.HangUp(connection), kRasOk);
    EXPECT_EQ(pptp_->hang_ups(), std::vector<RasConnection>{connection});
    // Once hung up the handle is gone.
    EXPECT_EQ(dialer_.HangUp(connection), kRasErrorInvalidHandle);
    // The second hang-up does not reach the backend again.
    EXPECT_EQ(pptp_->hang_ups().size(), 1u);
}

TEST_F(SystemDialerTest, HangUpEntryHangsUpOnlyThatEntrysConnections) {
    test::TempDir folder;
    // A second entry of another name, on the IKEv2 backend.
    folder.Write("other.pbk", "[other_vpn]\r\nVpnStrategy=7\r\n");
    const RasConnection other = Dial(folder.File("other.pbk"), Params("other_vpn"));
    const RasConnection ours = Dial(kPptpPhonebook, Params());
    ASSERT_NE(other, 0u);
    ASSERT_NE(ours, 0u);

    // HangUpEntry returns how many connections it hung up: one here, then 0 once none of that name
    // remain.
    EXPECT_EQ(dialer_.HangUpEntry("pellix_jsq"), 1);
    EXPECT_EQ(pptp_->hang_ups(), std::vector<RasConnection>{ours});
    EXPECT_TRUE(ike_->hang_ups().empty());
    EXPECT_EQ(ike_->ActiveConnection(), other);
    const auto listed = dialer_.EnumConnections();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].entry, "other_vpn");

    EXPECT_EQ(dialer_.HangUpEntry("pellix_jsq"), 0);
}

TEST_F(SystemDialerTest, ASecondDialOnTheSameBackendDropsTheFirstHandle) {
    const RasConnection first = Dial(kPptpPhonebook, Params());
    const RasConnection second = Dial(kPptpPhonebook, Params());
    // The second dial on the PPTP backend retires the first handle at the dialer, so status and
    // hang-up on it are refused.
    ASSERT_NE(first, second);
    uint32_t state = 0;
    EXPECT_EQ(dialer_.GetConnectStatus(first, &state), kRasErrorInvalidHandle);
    EXPECT_EQ(dialer_.HangUp(first), kRasErrorInvalidHandle);
    EXPECT_EQ(dialer_.GetConnectStatus(second, &state), kRasOk);
    // The other backend's connection is not touched.
    const RasConnection ike = Dial(kIkev2Phonebook, Params());
    Dial(kPptpPhonebook, Params());
    EXPECT_EQ(dialer_.GetConnectStatus(ike, &state), kRasOk);
}

}  // namespace
}  // namespace orvane::platform
