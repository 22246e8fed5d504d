// The strongSwan backend's own pieces: the VICI message encoding, the
// configuration handed to charon, the reading of charon's progress, the
// software check, and the isolation charon is started with.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialer_strongswan.h"
#include "platform/process.h"
#include "platform/tun_device.h"
#include "platform_test_util.h"
#include "support/netns.h"

namespace orvane::platform {
namespace {

using namespace std::string_literals;

// --- VICI messages ---------------------------------------------------------------

TEST(ViciMessageTest, EncodesEachElementAsTheProtocolSpellsIt) {
    // Elements are added in the order type, owners, conn, and the expected bytes keep that order,
    // so encoding keeps insertion order. Add returns the new subsection, which is filled here with
    // one value.
    ViciSection message;
    message.Set("type", "EAP");
    message.SetList("owners", {"u1", "u2"});
    message.Add("conn").Set("a", "b");
    const auto bytes = EncodeViciMessage(message);
    ASSERT_TRUE(bytes);
    // Each element starts with a type byte. Names carry a one-byte length, while values and list
    // items carry a two-byte length, which is why "EAP" follows 00 03.
    const std::string expected =
        "\x03\x04type\x00\x03"s + "EAP" +                         // key/value
        "\x04\x06owners\x05\x00\x02u1\x05\x00\x02u2\x06"s +       // list
        "\x01\x04" "conn\x03\x01" "a\x00\x01" "b\x02"s;           // section
    EXPECT_EQ(*bytes, expected);

    // Decoding the same bytes must give back every value, the list items in order, and the nested
    // section.
    const auto decoded = DecodeViciMessage(*bytes);
    ASSERT_TRUE(decoded);
    ASSERT_NE(decoded->Value("type"), nullptr);
    EXPECT_EQ(*decoded->Value("type"), "EAP");
    ASSERT_NE(decoded->List("owners"), nullptr);
    EXPECT_EQ(*decoded->List("owners"), (std::vector<std::string>{"u1", "u2"}));
    ASSERT_NE(decoded->Section("conn"), nullptr);
    EXPECT_EQ(*decoded->Section("conn")->Value("a"), "b");
}

TEST(ViciMessageTest, PacketCarriesLengthTypeAndName) {
    // A packet is a four-byte big-endian length, then the type byte, then for named types a
    // one-byte name length and the name. For "version" the length is 1 + 1 + 7 = 9, and for
    // "ike-updown" it is 1 + 1 + 10 = 12.
    EXPECT_EQ(EncodeViciPacket(ViciPacketType::kCommandRequest, "version", ""),
              "\x00\x00\x00\x09\x00\x07version"s);
    EXPECT_EQ(EncodeViciPacket(ViciPacketType::kEventRegister, "ike-updown", ""),
              "\x00\x00\x00\x0c\x03\x0aike-updown"s);
    // Unnamed types carry no name.
    EXPECT_EQ(EncodeViciPacket(ViciPacketType::kCommandResponse, "ignored", "\x03\x01k\x00\x00"s),
              "\x00\x00\x00\x06\x01\x03\x01k\x00\x00"s);
}

TEST(ViciMessageTest, MalformedMessagesAreRefused) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"value cut short", "\x03\x01k\x00\x05" "ab"s},
        {"name cut short", "\x03\x05k"s},
        {"unknown element", "\x09"s},
        {"section never closed", "\x01\x01s\x03\x01k\x00\x00"s},
        {"section closed too often", "\x02"s},
        {"list never closed", "\x04\x01l\x05\x00\x00"s},
        {"stray element in a list", "\x04\x01l\x03\x01k\x00\x00\x06"s},
    };
    // Each case breaks one rule: a length longer than the bytes left, an element type outside the
    // protocol, unbalanced section starts and ends, an unterminated list, or a key/value inside a
    // list.
    for (const auto& c : cases) {
        EXPECT_FALSE(DecodeViciMessage(c.bytes)) << c.name;
    }
    // An empty message is valid and decodes to an empty section.
    EXPECT_TRUE(DecodeViciMessage(""));
}

TEST(ViciMessageTest, OversizedNamesAndValuesCannotBeEncoded) {
    ViciSection long_value;
    // 70000 bytes exceed the 65535 that a two-byte value length can hold, and a 300-character name
    // exceeds the 255 of a one-byte name length. In both cases encoding returns nothing rather
    // than a cut value.
    long_value.Set("k", std::string(70000, 'x'));
    EXPECT_FALSE(EncodeViciMessage(long_value));
    ViciSection long_name;
    long_name.Set(std::string(300, 'n'), "v");
    EXPECT_FALSE(EncodeViciMessage(long_name));
}

// --- configuration -----------------------------------------------------------------

// A charon that takes the connection and then never answers (hung): the
// command fails once the silence limit passed instead of holding the dial.
TEST(ViciClientTest, ACharonThatNeverAnswersEndsTheCommand) {
    char folder[] = "/tmp/orvane_vici_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/charon.vici";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zero-filled, so the path needs no explicit terminator, as long as it stays
    // shorter than sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The listener never calls accept, so the connection completes in the backlog but nothing
    // reads or answers.
    ASSERT_EQ(listen(listener, 1), 0);

    ViciClient vici;
    ASSERT_TRUE(vici.Connect(path));
    // Each of the two calls below waits out the 300 ms limit, so together they take at least 600
    // ms.
    vici.set_silence_limit_ms(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vici.Command("version", ViciSection()).has_value());
    EXPECT_FALSE(vici.Register("control-log"));
    // Both ended on the limit, not on a closed socket (the peer stays).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    close(listener);
    unlink(path.c_str());
    rmdir(folder);
}

TEST(CharonSettingsTest, KeepsToItsOwnPortsSocketAndRoutingTable) {
    // Default paths are enough here. Each expected line is matched with its exact indentation, so
    // a change in nesting fails even when the key and value stay the same.
    const std::string text = CharonSettings(CharonPaths{});
    const char* expected[] = {
        "    port = 0\n",
        "    port_nat_t = 0\n",
        "    install_routes = no\n",
        "    install_virtual_ip = yes\n",
        "    routing_table = 28017\n",
        "    routing_table_prio = 28017\n",
        "            fwmark = 28530\n",
        "            socket = unix:///run/charon.vici\n",
        "    load_modular = no\n",
    };
    for (const char* line : expected) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // Only what a remote-access client needs; user-space IPsec before the
    // kernel's.
    const std::size_t load = text.find("    load = ");
    ASSERT_NE(load, std::string::npos);
    // Only the single "load = " line is taken, so plugin names elsewhere in the text do not count.
    const std::string plugins = text.substr(load, text.find('\n', load) - load);
    EXPECT_LT(plugins.find("kernel-libipsec"), plugins.find("kernel-netlink"));
    for (const char* needed : {"eap-mschapv2", "eap-identity", "vici", "openssl", "kdf", "x509"}) {
        EXPECT_NE(plugins.find(needed), std::string::npos) << needed;
    }
    // These are substring checks on the whole line, so a needed plugin whose name contained one of
    // these words would also fail.
    for (const char* unwanted : {"resolve", "updown", "stroke", "attr"}) {
        EXPECT_EQ(plugins.find(unwanted), std::string::npos) << unwanted;
    }
}

TEST(IkeConnectionMessageTest, DialsTheNodeWithEapAndChecksTheGateway) {
    // The first argument is the gateway and the second is the EAP user. The connection section is
    // named pellix_jsq, the same name the alias test below writes through kDialEntryName.
    const ViciSection message = IkeConnectionMessage({"10.201.0.2", "ov_13800000001"});
    const ViciSection* connection = message.Section("pellix_jsq");
    ASSERT_NE(connection, nullptr);
    const struct {
        const char* key;
        const char* value;
    } values[] = {{"version", "2"}, {"encap", "yes"}};
    for (const auto& v : values) {
        ASSERT_NE(connection->Value(v.key), nullptr) << v.key;
        EXPECT_EQ(*connection->Value(v.key), v.value) << v.key;
    }
    EXPECT_EQ(*connection->List("remote_addrs"), std::vector<std::string>{"10.201.0.2"});
    EXPECT_EQ(*connection->List("vips"), std::vector<std::string>{"0.0.0.0"});

    const ViciSection* local = connection->Section("local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(*local->Value("auth"), "eap-mschapv2");
    EXPECT_EQ(*local->Value("eap_id"), "ov_13800000001");
    const ViciSection* remote = connection->Section("remote");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(*remote->Value("auth"), "pubkey");
    // The gateway must prove itself by public key under an identity equal to the dialled address,
    // while the client authenticates by EAP-MSCHAPv2 as the given user.
    EXPECT_EQ(*remote->Value("id"), "10.201.0.2");

    const ViciSection* children = connection->Section("children");
    ASSERT_NE(children, nullptr);
    const ViciSection* child = children->Section("pellix_jsq");
    ASSERT_NE(child, nullptr);
    // All IPv4 traffic is requested through the tunnel, and start_action none leaves the child to
    // be started by command.
    EXPECT_EQ(*child->List("remote_ts"), std::vector<std::string>{"0.0.0.0/0"});
    EXPECT_EQ(*child->Value("start_action"), "none");
    // Encoding succeeds, so no name or value in the built message exceeds the protocol's length
    // limits.
    EXPECT_TRUE(EncodeViciMessage(message));
}

TEST(IkeConnectionMessageTest, SecretGoesToTheUserOnly) {
    // The password, with its space and quote, comes back unchanged. Values are length-prefixed, so
    // nothing needs quoting.
    const ViciSection message = EapSecretMessage("ov_1", "pa ss\"word");
    EXPECT_EQ(*message.Value("type"), "EAP");
    EXPECT_EQ(*message.Value("data"), "pa ss\"word");
    EXPECT_EQ(*message.List("owners"), std::vector<std::string>{"ov_1"});
}

// --- charon's progress ---------------------------------------------------------------

TEST(ClassifyCharonLogTest, MapsProgressToStatesAndFailuresToErrors) {
    // A line that names a step sets has_state and a state number. A line that names a failure
    // leaves has_state false and sets a kRasError code. Any other line, including the empty one,
    // yields neither. The EAP identity request and the MSCHAPv2 request map to the same state.
    const struct {
        const char* line;
        bool has_state;
        uint32_t state;
        uint32_t error;
    } cases[] = {
        {"initiating IKE_SA pellix_jsq[1] to 10.202.0.2", true, 2, 0},
        {"parsed IKE_SA_INIT response 0 [ SA KE No N(NATD_S_IP) ]", true, 3, 0},
        {"server requested EAP_IDENTITY (id 0x00), sending 'u'", true, 5, 0},
        {"server requested EAP_MSCHAPV2 authentication (id 0x74)", true, 5, 0},
        {"giving up after 5 retransmits", false, 0, kRasErrorNoAnswer},
        {"no trusted ECDSA public key found for '10.202.0.2'", false, 0, kRasErrorServerCertificate},
        {"no issuer certificate found for \"CN=10.202.0.2\"", false, 0, kRasErrorServerCertificate},
        {"constraint check failed: identity '10.202.0.3' required", false, 0,
         kRasErrorServerCertificate},
        {"EAP-MS-CHAPv2 failed with error ERROR_AUTHENTICATION_FAILURE: 'E=691 R=1'", false, 0,
         kRasErrorAuthenticationFailure},
        {"received EAP_FAILURE, EAP authentication failed", false, 0,
         kRasErrorAuthenticationFailure},
        {"received AUTHENTICATION_FAILED notify error", false, 0, kRasErrorAuthenticationFailure},
        {"received NO_PROPOSAL_CHOSEN notify error", false, 0, kRasErrorUnrecognizedResponse},
        {"received TS_UNACCEPTABLE notify, no CHILD_SA built", false, 0,
         kRasErrorUnrecognizedResponse},
        {"sending packet: from 10.202.0.1[500] to 10.202.0.2[500]", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        const IkeLogMeaning meaning = ClassifyCharonLog(c.line);
        EXPECT_EQ(meaning.has_state, c.has_state) << c.line;
        EXPECT_EQ(meaning.state, c.state) << c.line;
        EXPECT_EQ(meaning.error, c.error) << c.line;
    }
}

TEST(TunNameFromFdinfoTest, ReadsTheAttachedDevice) {
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"pos:\t0\nflags:\t02004002\nmnt_id:\t27\nino:\t1037\niff:\tipsec0\n", "ipsec0"},
        {"pos:\t0\niff:\tipsec1", "ipsec1"},
        {"pos:\t0\nflags:\t02\n", ""},
        {"", ""},
    };
    // The name is the value of the "iff:" line, without its tab. It is read even when that line
    // ends the text without a newline, and when the line is missing the result is empty.
    for (const auto& c : cases) EXPECT_EQ(TunNameFromFdinfo(c.text), c.name) << c.text;
}

// --- the software and the dial -----------------------------------------------------------

class StrongSwanSoftwareTest : public testing::Test {
protected:
    StrongSwanSoftwareTest() {
        // The fixture lays out a complete install: an executable charon stub, one empty plugin
        // file for each name CharonPlugins returns, and /dev/null as the tun control because the
        // check wants a character device there.
        software_.charon = folder_.File("charon");
        software_.env = "/usr/bin/env";
        software_.plugin_folder = folder_.File("plugins");
        software_.tun_control = "/dev/null";  // a character device
        folder_.Write("charon", "#!/bin/sh\n", 0755);
        for (const std::string& plugin : CharonPlugins()) {
            folder_.Write("plugins/libstrongswan-" + plugin + ".so", "");
        }
    }
    test::TempDir folder_;
    StrongSwanDialBackend::Software software_;
};

TEST_F(StrongSwanSoftwareTest, NamesWhatIsMissing) {
    const struct {
        const char* name;
        std::function<void(StrongSwanDialBackend::Software&, test::TempDir&)> change;
        uint32_t expected;
    } cases[] = {
        {"everything there", [](auto&, auto&) {}, kRasOk},
        {"no charon", [](auto&, auto& f) { unlink(f.File("charon").c_str()); },
         kRasErrorStrongSwanMissing},
        {"charon not executable", [](auto&, auto& f) { chmod(f.File("charon").c_str(), 0644); },
         kRasErrorStrongSwanMissing},
        {"no EAP-MSCHAPv2 plugin",
         [](auto&, auto& f) { unlink(f.File("plugins/libstrongswan-eap-mschapv2.so").c_str()); },
         kRasErrorStrongSwanMissing},
        {"no kernel-libipsec plugin",
         [](auto&, auto& f) { unlink(f.File("plugins/libstrongswan-kernel-libipsec.so").c_str()); },
         kRasErrorStrongSwanMissing},
        {"no tun device", [](auto& s, auto& f) { s.tun_control = f.File("tun"); },
         kRasErrorNoKernelTun},
        {"tun control is a plain file",
         [](auto& s, auto& f) {
             // A regular file at the tun control path fails just like a missing one, so the check
             // needs a device, not just any file.
             f.Write("tun", "");
             s.tun_control = f.File("tun");
         },
         kRasErrorNoKernelTun},
    };
    // Each case rebuilds the files in a fresh folder and works on a copy of software_, because the
    // changes delete or chmod files and must not leak into the next case.
    for (const auto& c : cases) {
        test::TempDir folder;
        StrongSwanDialBackend::Software software = software_;
        software.charon = folder.File("charon");
        software.plugin_folder = folder.File("plugins");
        folder.Write("charon", "#!/bin/sh\n", 0755);
        for (const std::string& plugin : CharonPlugins()) {
            folder.Write("plugins/libstrongswan-" + plugin + ".so", "");
        }
        c.change(software, folder);
        EXPECT_EQ(StrongSwanDialBackend(software).CheckSoftware(), c.expected) << c.name;
    }
}

TEST_F(StrongSwanSoftwareTest, MissingSoftwareFailsTheDialWithoutACallback) {
    // Removing only the vici plugin is enough for the software check to fail.
    unlink(folder_.File("plugins/libstrongswan-vici.so").c_str());
    StrongSwanDialBackend backend(software_);
    bool called = false;
    PhonebookEntry entry;
    entry.name = kDialEntryName;
    RasDialParams params{kDialEntryName, "10.201.0.2", "u", "p"};
    // Dial returns the error at once for handle 7. The callback never runs and the handle is not
    // kept, so hang-up and status calls on 7 are refused.
    EXPECT_EQ(backend.Dial(entry, params, 7, [&](RasConnection, uint32_t, uint32_t) { called = true; }),
              kRasErrorStrongSwanMissing);
    EXPECT_FALSE(called);
    EXPECT_EQ(backend.ActiveConnection(), 0u);
    EXPECT_EQ(backend.HangUp(7), kRasErrorInvalidHandle);
    uint32_t state = 0;
    EXPECT_EQ(backend.GetConnectStatus(7, &state), kRasErrorInvalidHandle);
    // Nothing to wait for: the callback comes at once.
    bool gone = false;
    EXPECT_EQ(backend.NotifyOnDisconnect(7, [&] { gone = true; }), kRasErrorInvalidHandle);
    EXPECT_TRUE(gone);
}

TEST(StrongSwanPrivateFolderTest, LiesInTheRuntimeFolder) {
    // The private folder is the runtime folder (the second field) with strongswan appended; the
    // first field plays no part in it.
    EXPECT_EQ(StrongSwanDialBackend::PrivateFolder({"/opt/x/strongswan", "/run/orvane"}),
              "/run/orvane/strongswan");
}

// --- isolation -----------------------------------------------------------------------------

TEST(PrivateRunFolderTest, ProgramSeesTheFolderAsRunAndTheMachineKeepsItsOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a private mount namespace (CAP_SYS_ADMIN)";
    test::TempDir folder;
    folder.Write("marker", "mine");
    StartOptions options;
    options.private_run_folder = folder.path();
    std::string output;
    const auto status = RunProgram({"/bin/sh", "-c", "cat /run/marker && echo made > /run/made"},
                                   &output, 10000, options);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // The marker was written without a newline and cat adds none, so the output is exactly "mine".
    EXPECT_EQ(output, "mine");
    EXPECT_EQ(folder.Read("made"), "made\n");
    // The machine's own /run has neither file, so the folder was mounted as /run only for the
    // child.
    EXPECT_FALSE(std::filesystem::exists("/run/made"));
    EXPECT_FALSE(std::filesystem::exists("/run/marker"));
}

TEST(SetInterfaceAliasTest, NamesAnExistingDevice) {
    ORVANE_EXPECT_NAMESPACE_PASSED(::orvane::test::RunInNamespace([] {
        ASSERT_TRUE(CreatePersistentTun("orvike0", "first"));
        // error starts at -1, so the check below shows that SetInterfaceAlias sets it to 0 on
        // success.
        int error = -1;
        EXPECT_TRUE(SetInterfaceAlias("orvike0", kDialEntryName, &error)) << error;
        EXPECT_EQ(error, 0);
        const std::string link = ::orvane::test::Ip({"-d", "link", "show", "dev", "orvike0"});
        EXPECT_NE(link.find("alias pellix_jsq"), std::string::npos) << link;
        EXPECT_TRUE(RemovePersistentTun("orvike0"));
        // Once the device is removed the call fails and reports ENODEV through error.
        EXPECT_FALSE(SetInterfaceAlias("orvike0", kDialEntryName, &error));
        EXPECT_EQ(error, ENODEV);
    }));
}

}  // namespace
}  // namespace orvane::platform
