// The PPTP backend: the pppd command it builds, its refusals, and its life
// with a stand-in pppd (a script that records what it was given and plays
// pppd's lines); the real thing end to end where the kernel has PPP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dial_backend.h"
#include "platform/dialer_pptp.h"
#include "platform/files.h"
#include "platform/phonebook.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/tun_device.h"
#include "platform_test_util.h"
#include "support/netns.h"

namespace orvane::platform {
namespace {

// The PPTP template among the shipped phonebooks, found relative to the fixtures folder.
const std::string kPptpPhonebook = ORVANE_FIXTURES_DIR "/../../res/resources/PBK/106";
// Passed to BuildPppdCommand as the options-file path; the command tests only check that it
// follows the word file in argv.
constexpr const char* kSecretPath = "/run/orvane/pptp-1.options";

// A missing entry fails the current test through EXPECT_TRUE but still returns an empty entry, so
// the caller can go on.
PhonebookEntry PptpEntry() {
    auto entry = ReadPhonebookEntry(kPptpPhonebook, kDialEntryName);
    EXPECT_TRUE(entry.has_value());
    return entry.value_or(PhonebookEntry{});
}

// Defaults use an address from the documentation range and an account whose words the tests later
// search argv for.
RasDialParams Params(std::string node = "203.0.113.7", std::string user = "tunnel-user",
                     std::string password = "tunnel-secret") {
    return RasDialParams{kDialEntryName, std::move(node), std::move(user), std::move(password)};
}

StartOptions Quiet() {
    StartOptions options;
    options.quiet = true;
    return options;
}

bool Has(const std::vector<std::string>& argv, const std::string& word) {
    return std::find(argv.begin(), argv.end(), word) != argv.end();
}

// The word after `option` in argv, "" when there is none.
std::string After(const std::vector<std::string>& argv, const std::string& option) {
    const auto found = std::find(argv.begin(), argv.end(), option);
    // "" both when option is absent and when it is the last word, so a trailing option without a
    // value reads as missing.
    return found == argv.end() || found + 1 == argv.end() ? "" : *(found + 1);
}

// Reads one word of a pppd options file back the way pppd's manual says it
// is read: double quotes keep blanks, a backslash quotes the next character.
std::string ReadPppdWord(const std::string& word) {
    // Example: "pa ss\"word" gives pa ss"word: each double quote toggles quoted, and the backslash
    // keeps the quote after it; a backslash as the last character is kept as it is.
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' && i + 1 < word.size()) {
            out += word[++i];
        } else if (word[i] == '"') {
            quoted = !quoted;
        } else {
            out += word[i];
        }
    }
    // A quote still open at the end fails the test.
    EXPECT_FALSE(quoted) << word;
    return out;
}

// --- the pppd command ----------------------------------------------------------

TEST(PppdCommandTest, TheProductsEntryGivesAnMsChapV2TunnelThatTakesNoRoutes) {
    PppdCommand command;
    // The default PptpPaths put pppd and pptp under /usr/sbin, which the argv checks below rely
    // on.
    ASSERT_EQ(BuildPppdCommand(PptpEntry(), Params(), PptpPaths{}, kSecretPath, &command), kRasOk);
    const auto& argv = command.argv;
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], "/usr/sbin/pppd");
    // pty gets one word holding the whole pptp command line, node included.
    EXPECT_EQ(After(argv, "pty"), "/usr/sbin/pptp 203.0.113.7 --nolaunchpppd");
    EXPECT_EQ(After(argv, "ifname"), "pellix_jsq");
    EXPECT_EQ(After(argv, "file"), kSecretPath);
    EXPECT_EQ(After(argv, "maxfail"), "1");
    EXPECT_EQ(After(argv, "lcp-echo-interval"), "10");
    EXPECT_EQ(After(argv, "lcp-echo-failure"), "3");
    for (const char* word : {"nodetach", "noauth", "nodefaultroute", "noipdefault", "refuse-pap",
                             "refuse-chap", "refuse-mschap", "refuse-eap", "require-mppe-128",
                             "nobsdcomp", "nodeflate", "novj", "noipv6"}) {
        EXPECT_TRUE(Has(argv, word)) << word;
    }
    // Absent are routes, peer DNS, redialling, MS-CHAP other than v2, disabled MPPE and any
    // account option on the command line.
    for (const char* word :
         {"defaultroute", "replacedefaultroute", "usepeerdns", "persist", "require-mschap",
          "refuse-mschap-v2", "nomppe", "name", "user", "password"}) {
        EXPECT_FALSE(Has(argv, word)) << word;
    }
    // The account is in the private file only.
    for (const std::string& word : argv) {
        // The user and the password may not appear even inside a longer word.
        EXPECT_EQ(word.find("tunnel-user"), std::string::npos) << word;
        EXPECT_EQ(word.find("tunnel-secret"), std::string::npos) << word;
    }
    // The secret text holds name, user and password, each value in double quotes, one option per
    // line.
    EXPECT_EQ(command.secret_text,
              "name \"tunnel-user\"\nuser \"tunnel-user\"\npassword \"tunnel-secret\"\n");
}

TEST(PppdCommandTest, DataEncryptionChoosesMppe) {
    struct Case {
        const char* value;  // nullptr: no key
        bool require;
        bool none;
    };
    // DataEncryption 0 gives nomppe and 512 gives neither option; every other value tried, a
    // missing key and non-numbers included, requires 128-bit MPPE.
    const Case cases[] = {
        {"8", true, false},    {"256", true, false}, {nullptr, true, false}, {"0", false, true},
        {"512", false, false}, {"7", true, false},   {"junk", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        PhonebookEntry entry = PptpEntry();
        // The key is erased first so the missing case really has no key.
        entry.values.erase("DataEncryption");
        if (c.value) entry.values["DataEncryption"] = c.value;
        PppdCommand command;
        ASSERT_EQ(BuildPppdCommand(entry, Params(), PptpPaths{}, kSecretPath, &command), kRasOk);
        EXPECT_EQ(Has(command.argv, "require-mppe-128"), c.require);
        EXPECT_EQ(Has(command.argv, "nomppe"), c.none);
    }
}

TEST(PppdCommandTest, OnlyPlainNodeAddressesReachThePtyCommand) {
    struct Case {
        std::string node;
        bool accepted;
    };
    // Accepted are four-part IPv4 addresses with parts up to 255 and plain host names; refused are
    // shell characters, blanks, newlines, a leading '-', a label ending in '-', empty labels,
    // three parts, a 64-character label, the empty string and non-ASCII bytes.
    const Case cases[] = {
        {"203.0.113.7", true},
        {"vpn-1.example.net", true},
        {"node7", true},
        {"1.2.3.4; reboot", false},
        {"$(reboot)", false},
        {"`id`", false},
        {"1.2.3.4 --phone 1", false},
        {"1.2.3.4|sh", false},
        {"1.2.3.4\nreboot", false},
        {"--nolaunchpppd", false},
        {"-x.example.net", false},
        {"host-.example.net", false},
        {"a..b", false},
        {".example.net", false},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"", false},
        {std::string(64, 'a') + ".net", false},
        {"\xe8\x8a\x82\xe7\x82\xb9.net", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        // The node check and the command builder must agree on every row.
        EXPECT_EQ(IsSafeNodeAddress(c.node), c.accepted);
        PppdCommand command;
        const uint32_t error =
            BuildPppdCommand(PptpEntry(), Params(c.node), PptpPaths{}, kSecretPath, &command);
        if (c.accepted) {
            EXPECT_EQ(error, kRasOk);
            EXPECT_EQ(After(command.argv, "pty"), "/usr/sbin/pptp " + c.node + " --nolaunchpppd");
        } else {
            EXPECT_EQ(error, kRasErrorUnrecognizedResponse);
            // A refused node gives kRasErrorUnrecognizedResponse and leaves argv empty, so no
            // partial command survives.
            EXPECT_TRUE(command.argv.empty());
        }
    }
}

TEST(PppdCommandTest, AccountsAreQuotedForPppdOrRefused) {
    struct Case {
        std::string name;
        std::string value;
        bool accepted;
    };
    // In either account value, control characters and DEL are refused, as are 256 bytes; 255
    // bytes, quotes, backslashes, '#' and shell text are accepted and quoted.
    const Case cases[] = {
        {"plain", "secret", true},
        {"blanks", " a b\tc ", false},  // a tab is a control character
        {"inner blanks", "pass word here", true},
        {"double quote", "pa\"ss", true},
        {"single quote", "it's", true},
        {"backslash", "a\\b\\", true},
        {"backslash before letters", "\\n\\x41\\101", true},
        {"comment sign", "#not a comment", true},
        {"shell text", "$(reboot);`id`", true},
        {"chinese", "\xe5\xaf\x86\xe7\xa0\x81", true},
        {"empty", "", true},
        {"255 bytes", std::string(255, 'p'), true},
        {"256 bytes", std::string(256, 'p'), false},
        {"newline", "pass\nlcp-echo-interval 0", false},
        {"carriage return", "pass\r", false},
        {"delete", "pass\x7f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each value is tried once as password and once as user, the other keeping its default.
        for (const bool as_password : {true, false}) {
            const RasDialParams params = as_password
                                             ? Params("203.0.113.7", "tunnel-user", c.value)
                                             : Params("203.0.113.7", c.value, "tunnel-secret");
            PppdCommand command;
            const uint32_t error =
                BuildPppdCommand(PptpEntry(), params, PptpPaths{}, kSecretPath, &command);
            if (!c.accepted) {
                // A refused account gives kRasErrorAuthenticationFailure.
                EXPECT_EQ(error, kRasErrorAuthenticationFailure);
                continue;
            }
            ASSERT_EQ(error, kRasOk);
            // One option a line; each value reads back as it was.
            std::istringstream lines(command.secret_text);
            std::string line;
            std::vector<std::string> options;
            while (std::getline(lines, line)) options.push_back(line);
            // Exactly three lines: an accepted value never adds an option line of its own.
            ASSERT_EQ(options.size(), 3u) << command.secret_text;
            const std::string expected_user = as_password ? "tunnel-user" : c.value;
            const std::string expected_password = as_password ? c.value : "tunnel-secret";
            // The substr offsets skip "name " and "user " (5 characters) and "password " (9)
            // before the quoted word is read back.
            EXPECT_EQ(ReadPppdWord(options[0].substr(5)), expected_user);
            EXPECT_EQ(ReadPppdWord(options[1].substr(5)), expected_user);
            EXPECT_EQ(ReadPppdWord(options[2].substr(9)), expected_password);
            // The third line starts with an opening quote, so even an empty password is written as
            // a quoted word.
            EXPECT_EQ(options[2].rfind("password \"", 0), 0u);
        }
    }
}

TEST(PppdCommandTest, EntryNamesAndHelperPaths) {
    PhonebookEntry entry = PptpEntry();
    PppdCommand command;
    // A blank, a longer name, a leading '-', the empty name and a ';' all make the entry name
    // refused.
    for (const char* name : {"pellix jsq", "pellix_jsq_long_x", "-pellix", "", "a;b"}) {
        SCOPED_TRACE(name);
        entry.name = name;
        EXPECT_EQ(BuildPppdCommand(entry, Params(), PptpPaths{}, kSecretPath, &command),
                  kRasErrorUnrecognizedResponse);
    }
    entry.name = "pellix_jsq";
    // A helper path the shell would split is quoted as one word.
    PptpPaths paths;
    paths.pptp = "/opt/my tools/it's/pptp";
    ASSERT_EQ(BuildPppdCommand(entry, Params(), paths, kSecretPath, &command), kRasOk);
    // The path is single-quoted, and its own quote is written as '\'' so the shell rebuilds the
    // path as one word.
    EXPECT_EQ(After(command.argv, "pty"),
              "'/opt/my tools/it'\\''s/pptp' 203.0.113.7 --nolaunchpppd");
}

TEST(PppdLineTest, LinesOfPppdAndPptp) {
    struct Case {
        std::string line;
        PppdEvent event;
        std::string detail;
    };
    // Only the interface and local-address lines carry a detail; the doubled blank and the
    // trailing CR are handled, a refused TCP connect and an LCP timeout both mean no answer, and
    // the remote address, a hangup and an empty line give kNone.
    const Case cases[] = {
        {"Using interface pellix_jsq", PppdEvent::kInterface, "pellix_jsq"},
        {"Connect: pellix_jsq <--> /dev/pts/3", PppdEvent::kDeviceConnected, ""},
        {"CHAP authentication succeeded", PppdEvent::kAuthenticated, ""},
        {"MS-CHAP authentication failed: E=691 Authentication failure", PppdEvent::kAuthFailed, ""},
        {"CHAP authentication failed", PppdEvent::kAuthFailed, ""},
        {"Authentication failed", PppdEvent::kAuthFailed, ""},
        {"local  IP address 10.8.0.6\r", PppdEvent::kLocalAddress, "10.8.0.6"},
        {"remote IP address 10.8.0.1", PppdEvent::kNone, ""},
        {"anon warn[open_inetsock:pptp_callmgr.c:329]: connect: Connection refused",
         PppdEvent::kNoAnswer, ""},
        {"LCP: timeout sending Config-Requests", PppdEvent::kNoAnswer, ""},
        {"Couldn't open the /dev/ppp device: No such file or directory", PppdEvent::kNoKernelPpp,
         ""},
        {"Modem hangup", PppdEvent::kNone, ""},
        {"", PppdEvent::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const PppdLine parsed = ParsePppdLine(c.line);
        EXPECT_EQ(parsed.event, c.event);
        EXPECT_EQ(parsed.detail, c.detail);
    }
}

// --- refusals at once ----------------------------------------------------------

// Records what the dial callback hears.
class DialRecord {
  public:
    RasDialCallback Callback() {
        // The callback captures this, so a DialRecord must outlive every dial using it; each call
        // appends under the mutex and wakes WaitFor.
        return [this](RasConnection, uint32_t state, uint32_t error) {
            std::lock_guard lock(mutex_);
            heard_.push_back({state, error});
            changed_.notify_all();
        };
    }
    struct Heard {
        uint32_t state;
        uint32_t error;
        // Defaulted equality lets whole vectors of Heard be compared with expected sequences.
        bool operator==(const Heard&) const = default;
    };
    // Returns a copy, so callers read it without holding the lock.
    std::vector<Heard> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    // Waits until something matching was heard.
    bool WaitFor(const std::function<bool(const Heard&)>& match,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate checks everything heard so far, so an event from before the wait still
        // counts; false after the timeout.
        return changed_.wait_for(lock, timeout,
                                 [&] { return std::any_of(heard_.begin(), heard_.end(), match); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Heard> heard_;
};

class PptpBackendTest : public ::testing::Test {
  protected:
    // Points the dialer settings at a 0700 run folder inside this test's TempDir and restores the
    // saved settings in the destructor, so every runtime file a test makes lies in and disappears
    // with that TempDir.
    PptpBackendTest() : saved_(GetDialerSettings()) {
        SetDialerSettings(DialerSettings{"", folder_.File("run")});
        std::filesystem::create_directories(folder_.File("run"));
        chmod(folder_.File("run").c_str(), 0700);
    }
    ~PptpBackendTest() override { SetDialerSettings(saved_); }

    // The files left in the runtime folder.
    std::vector<std::string> RuntimeFiles() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(folder_.File("run"))) {
            names.push_back(item.path().filename().string());
        }
        return names;
    }

    test::TempDir folder_;
    DialerSettings saved_;
};

TEST_F(PptpBackendTest, MissingProgramsFailAtOnce) {
    folder_.Write("bin/pppd", "#!/bin/sh\nexit 0\n", 0755);
    folder_.Write("bin/pptp", "#!/bin/sh\nexit 0\n", 0755);
    folder_.Write("bin/not_executable", "#!/bin/sh\nexit 0\n", 0644);
    struct Case {
        std::string name;
        std::string pppd;
        std::string pptp;
    };
    const Case cases[] = {
        {"no pppd", folder_.File("bin/absent"), folder_.File("bin/pptp")},
        {"no pptp", folder_.File("bin/pppd"), folder_.File("bin/absent")},
        {"pppd not executable", folder_.File("bin/not_executable"), folder_.File("bin/pptp")},
        {"pptp a folder", folder_.File("bin/pppd"), folder_.File("bin")},
    };
    // Each bad program path fails inside Dial: no active connection, no callback and no runtime
    // file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PptpDialBackend backend(PptpPaths{c.pppd, c.pptp, "/dev/null"});
        DialRecord record;
        EXPECT_EQ(backend.Dial(PptpEntry(), Params(), 1, record.Callback()), kRasErrorPppMissing);
        EXPECT_EQ(backend.ActiveConnection(), 0u);
        EXPECT_TRUE(record.heard().empty());
        EXPECT_TRUE(RuntimeFiles().empty());
    }
    EXPECT_EQ(RasErrorText(kRasErrorPppMissing),
              "PPTP connections need pppd and pptp, which are not installed.");
}

TEST_F(PptpBackendTest, KernelWithoutPppFailsAtOnceWithItsText) {
    // Runs only where /dev/ppp does not open and the real pppd and pptp are installed.
    if (KernelHasPpp()) GTEST_SKIP() << "this kernel has PPP (/dev/ppp opens)";
    if (!FileExists("/usr/sbin/pppd") || !FileExists("/usr/sbin/pptp")) {
        GTEST_SKIP() << "needs pppd and pptp installed (ppp, pptp-linux)";
    }
    PptpDialBackend backend;  // the real programs and device
    DialRecord record;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(backend.Dial(PptpEntry(), Params(), 7, record.Callback()), kRasErrorNoKernelPpp);
    // The refusal comes within a second, with no callback and no runtime file.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(backend.ActiveConnection(), 0u);
    // Handle 7 never connected, so hanging it up is an invalid handle.
    EXPECT_EQ(backend.HangUp(7), kRasErrorInvalidHandle);
    EXPECT_TRUE(record.heard().empty());
    EXPECT_TRUE(RuntimeFiles().empty());
    EXPECT_EQ(RasErrorText(kRasErrorNoKernelPpp),
              "This system's kernel has no PPP support (/dev/ppp), so PPTP connections cannot be "
              "made.");
}

TEST_F(PptpBackendTest, KernelCheckOpensTheDevice) {
    // /dev/null opens, so it passes the check.
    EXPECT_TRUE(KernelHasPpp("/dev/null"));
    std::ifstream devices("/proc/devices");
    const std::string listed((std::istreambuf_iterator<char>(devices)),
                             std::istreambuf_iterator<char>());
    // Only when /proc/devices lists no '108 ppp' line: then a missing path gives false and the
    // check does not create it.
    if (listed.find("108 ppp") == std::string::npos) {
        // Nothing to open and nothing to make.
        EXPECT_FALSE(KernelHasPpp(folder_.File("ppp")));
        EXPECT_FALSE(FileExists(folder_.File("ppp")));
    }
}

// --- with a stand-in pppd ------------------------------------------------------

// The stand-in records its arguments, the mode and text of the options file
// it was given, and its pid, then plays `lines` (shell commands).
class StandInPppdTest : public PptpBackendTest {
  protected:
    // Writes an executable sh script under bin/<name> that stores its arguments one per line, the
    // octal mode and text of the file named after the word file, and its pid, turns SIGTERM into
    // the line 'Terminating on signal 15.' and exit 5, then runs lines; a pptp that exits 1 is
    // written beside it.
    PptpPaths Paths(const std::string& lines, const std::string& name = "pppd") {
        const std::string out = folder_.File(name + ".out");
        // The out folder must exist before the script's redirections write into it.
        std::filesystem::create_directories(out);
        folder_.Write(
            "bin/" + name,
            "#!/bin/sh\n"
            "out='" +
                out +
                "'\n"
                "printf '%s\\n' \"$@\" > \"$out/argv\"\n"
                "prev=\n"
                "for a in \"$@\"; do\n"
                "  if [ \"$prev\" = file ]; then\n"
                "    stat -c %a \"$a\" > \"$out/secret_mode\"; cat \"$a\" > \"$out/secret_text\"\n"
                "  fi\n"
                "  prev=$a\n"
                "done\n"
                "echo $$ > \"$out/pid\"\n"
                "trap 'echo \"Terminating on signal 15.\"; exit 5' TERM\n" +
                lines,
            0755);
        folder_.Write("bin/pptp", "#!/bin/sh\nexit 1\n", 0755);
        // Calling Paths again rewrites the same files, so a backend built earlier runs the new
        // lines.
        return PptpPaths{folder_.File("bin/" + name), folder_.File("bin/pptp"), "/dev/null"};
    }
    std::string Out(const std::string& file, const std::string& name = "pppd") {
        // "" until the script has written the file, since reading a missing file gives an empty
        // string.
        return folder_.Read(name + ".out/" + file);
    }
    pid_t PidOf(const std::string& name = "pppd") {
        pid_t pid = 0;
        // atoi of an empty or half-written file gives 0, so polling goes on until a positive pid
        // is there; 0 is returned after WaitFor's five seconds.
        test::WaitFor([&] { return (pid = std::atoi(Out("pid", name).c_str())) > 0; });
        return pid;
    }
    static bool Gone(pid_t pid) {
        // True once DescribeProcess finds no process of that pid within WaitFor's five seconds.
        return test::WaitFor([&] { return !DescribeProcess(pid).has_value(); });
    }

    // The pppd lines of a run that comes up: interface, device connection, authentication, an MPPE
    // line, then the local and remote addresses.
    static constexpr const char* kUpLines =
        "echo 'Using interface pellix_jsq'\n"
        "echo 'Connect: pellix_jsq <--> /dev/pts/3'\n"
        "echo 'CHAP authentication succeeded'\n"
        "echo 'MPPE 128-bit stateless compression enabled'\n"
        "echo 'local  IP address 10.8.0.6'\n"
        "echo 'remote IP address 10.8.0.1'\n";
    // Keeps the script alive in 50 ms sleeps until a signal ends it.
    static constexpr const char* kStayUp = "while :; do sleep 0.05; done\n";
};

TEST_F(StandInPppdTest, UpWithTheSecretInAPrivateFileThenHungUpLeavingNothing) {
    PptpDialBackend backend(Paths(std::string(kUpLines) + kStayUp));
    DialRecord record;
    ASSERT_EQ(backend.Dial(PptpEntry(), Params("203.0.113.7", "tunnel-user", "pa ss\"word"), 41,
                           record.Callback()),
              kRasOk);
    ASSERT_TRUE(record.WaitFor([](const auto& h) { return h.state == kRasConnected; }));
    const std::vector<DialRecord::Heard> expected = {
        {2, 0}, {3, 0}, {5, 0}, {14, 0}, {kRasConnected, 0}};
    EXPECT_EQ(record.heard(), expected);
    uint32_t state = 0;
    EXPECT_EQ(backend.GetConnectStatus(41, &state), kRasOk);
    EXPECT_EQ(state, kRasConnected);
    EXPECT_EQ(backend.ActiveConnection(), 41u);

    // What pppd was given: the account only in a 0600 file, gone now that
    // pppd has read it.
    const std::string argv = Out("argv");
    EXPECT_EQ(argv.find("tunnel-user"), std::string::npos) << argv;
    // The password holds a blank and a quote, so its first part is searched for on its own.
    EXPECT_EQ(argv.find("pa ss"), std::string::npos) << argv;
    EXPECT_NE(argv.find("ifname\npellix_jsq\n"), std::string::npos) << argv;
    // stat -c %a prints the mode as 600.
    EXPECT_EQ(Out("secret_mode"), "600\n");
    EXPECT_EQ(Out("secret_text"),
              "name \"tunnel-user\"\nuser \"tunnel-user\"\npassword \"pa ss\\\"word\"\n");
    // While up, the only runtime file is the pppd process record.
    EXPECT_EQ(RuntimeFiles(), std::vector<std::string>{"pptp-pppd.record"});

    const pid_t pid = PidOf();
    // DaemonPid is the pid the script wrote, so the backend tracks the process it started.
    EXPECT_EQ(backend.DaemonPid(), pid);
    // Another program of the same file runs beside it and must survive.
    const auto decoy = StartProgram({folder_.File("bin/pppd")}, Quiet());
    ASSERT_TRUE(decoy.has_value());

    EXPECT_EQ(backend.HangUp(41), kRasOk);
    // After the hang-up the script's process is gone and the record is removed.
    EXPECT_TRUE(Gone(pid));
    EXPECT_TRUE(RuntimeFiles().empty());
    EXPECT_EQ(backend.ActiveConnection(), 0u);
    // The handle is forgotten: status and a second HangUp both give kRasErrorInvalidHandle.
    EXPECT_EQ(backend.GetConnectStatus(41, &state), kRasErrorInvalidHandle);
    EXPECT_EQ(backend.HangUp(41), kRasErrorInvalidHandle);
    // Hanging up is no failure to report.
    EXPECT_EQ(record.heard(), expected);

    // The decoy runs the same file but was not started by this backend and is still alive; it is
    // killed here since nothing else would end it.
    EXPECT_TRUE(DescribeProcess(*decoy).has_value());
    kill(*decoy, SIGKILL);
}

TEST_F(StandInPppdTest, FailuresMapToTheirCodesAndTheNextDialWorks) {
    struct Case {
        std::string name;
        std::string lines;
        uint32_t error;
    };
    const Case cases[] = {
        {"wrong account",
         "echo 'Using interface pellix_jsq'\necho 'Connect: pellix_jsq <--> /dev/pts/3'\n"
         "echo 'MS-CHAP authentication failed: E=691 Authentication failure'\n"
         "echo 'Connection terminated.'\nexit 19\n",
         kRasErrorAuthenticationFailure},
        {"node refuses",
         "echo 'anon warn[open_inetsock:pptp_callmgr.c:329]: connect: Connection refused' >&2\n"
         "echo 'Modem hangup'\nexit 8\n",
         kRasErrorNoAnswer},
        {"no kernel support",
         "echo \"Couldn't open the /dev/ppp device: No such file or directory\" >&2\nexit 4\n",
         kRasErrorNoKernelPpp},
        {"anything else", "echo 'Using interface pellix_jsq'\necho 'MPPE required'\nexit 2\n",
         kRasErrorUnrecognizedResponse},
        {"silent end", "exit 1\n", kRasErrorUnrecognizedResponse},
    };
    // One backend through all the failures and the dial after them.
    PptpDialBackend backend(Paths("exit 1\n"));
    RasConnection handle = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Paths(c.lines);
        // Removing the pid file makes PidOf wait for this run's pid instead of reading the
        // previous one.
        std::filesystem::remove(folder_.File("pppd.out/pid"));
        DialRecord record;
        ++handle;
        // Dial returns kRasOk at once; the failure arrives later through the callback as a nonzero
        // error.
        ASSERT_EQ(backend.Dial(PptpEntry(), Params(), handle, record.Callback()), kRasOk);
        ASSERT_TRUE(record.WaitFor([](const auto& h) { return h.error != 0; }));
        EXPECT_EQ(record.heard().back().error, c.error);
        EXPECT_NE(record.heard().back().state, kRasConnected);
        EXPECT_TRUE(test::WaitFor([&] { return backend.ActiveConnection() == 0; }));
        EXPECT_TRUE(Gone(PidOf()));
        EXPECT_TRUE(test::WaitFor([&] { return RuntimeFiles().empty(); }));
        uint32_t state = 0;
        EXPECT_EQ(backend.GetConnectStatus(handle, &state), kRasErrorInvalidHandle);
        // Told at once that it is gone.
        bool told = false;
        // For a connection already ended, NotifyOnDisconnect succeeds and has called the function
        // before it returns.
        EXPECT_EQ(backend.NotifyOnDisconnect(handle, [&] { told = true; }), kRasOk);
        EXPECT_TRUE(told);
    }

    // After five failures the same backend still brings a connection up.
    Paths(std::string(kUpLines) + kStayUp);
    DialRecord record;
    ASSERT_EQ(backend.Dial(PptpEntry(), Params(), 200, record.Callback()), kRasOk);
    ASSERT_TRUE(record.WaitFor([](const auto& h) { return h.state == kRasConnected; }));
    EXPECT_EQ(backend.ActiveConnection(), 200u);
    // The failed dials' handles are not this connection.
    EXPECT_EQ(backend.HangUp(handle), kRasErrorInvalidHandle);
    EXPECT_EQ(backend.HangUp(200), kRasOk);
    EXPECT_TRUE(RuntimeFiles().empty());
}

TEST_F(StandInPppdTest, ADropWhileUpIsReportedOnce) {
    PptpDialBackend backend(
        Paths(std::string(kUpLines) + "sleep 0.3\necho 'LCP terminated by peer'\nexit 16\n"));
    DialRecord record;
    ASSERT_EQ(backend.Dial(PptpEntry(), Params(), 5, record.Callback()), kRasOk);
    ASSERT_TRUE(record.WaitFor([](const auto& h) { return h.state == kRasConnected; }));
    std::mutex mutex;
    int told = 0;
    // told is guarded by a mutex because the backend calls the function while the test reads it.
    EXPECT_EQ(backend.NotifyOnDisconnect(5,
                                         [&] {
                                             std::lock_guard lock(mutex);
                                             ++told;
                                         }),
              kRasOk);
    ASSERT_TRUE(record.WaitFor([](const auto& h) { return h.state == kRasDisconnected; }));
    // A drop while up is reported as kRasDisconnected with error 0, not as a failure code.
    EXPECT_EQ(record.heard().back(), (DialRecord::Heard{kRasDisconnected, 0}));
    EXPECT_TRUE(test::WaitFor([&] {
        std::lock_guard lock(mutex);
        return told == 1;
    }));
    EXPECT_EQ(backend.ActiveConnection(), 0u);
    EXPECT_TRUE(test::WaitFor([&] { return RuntimeFiles().empty(); }));
    // Hanging up what already ended still tidies up and succeeds once.
    EXPECT_EQ(backend.HangUp(5), kRasOk);
    EXPECT_EQ(backend.HangUp(5), kRasErrorInvalidHandle);
    std::lock_guard lock(mutex);
    // Still one notification after both hang-ups.
    EXPECT_EQ(told, 1);
}

TEST_F(StandInPppdTest, ANewDialEndsTheRunningOne) {
    PptpDialBackend backend(Paths(std::string(kUpLines) + kStayUp));
    DialRecord first;
    ASSERT_EQ(backend.Dial(PptpEntry(), Params(), 1, first.Callback()), kRasOk);
    ASSERT_TRUE(first.WaitFor([](const auto& h) { return h.state == kRasConnected; }));
    const pid_t first_pid = PidOf();
    // Removing the pid file makes the later PidOf read the second run's pid.
    std::filesystem::remove(folder_.File("pppd.out/pid"));

    DialRecord second;
    ASSERT_EQ(backend.Dial(PptpEntry(), Params(), 2, second.Callback()), kRasOk);
    // The second Dial ends the first pppd before its own comes up.
    EXPECT_TRUE(Gone(first_pid));
    ASSERT_TRUE(second.WaitFor([](const auto& h) { return h.state == kRasConnected; }));
    EXPECT_NE(PidOf(), first_pid);
    EXPECT_EQ(backend.ActiveConnection(), 2u);
    EXPECT_EQ(backend.HangUp(1), kRasErrorInvalidHandle);
    // The first connection was hung up, not failed.
    for (const auto& heard : first.heard()) EXPECT_EQ(heard.error, 0u);
}

TEST_F(StandInPppdTest, ThePppdOfACrashedRunIsEndedAtTheNextDial) {
    // A pppd a crashed run left, with its record.
    const auto orphan = StartProgram({"/bin/sleep", "60"}, Quiet());
    ASSERT_TRUE(orphan.has_value());
    ASSERT_TRUE(WriteProcessRecord(folder_.File("run/pptp-pppd.record"), *orphan));

    PptpDialBackend backend(Paths(std::string(kUpLines) + kStayUp));
    DialRecord record;
    ASSERT_EQ(backend.Dial(PptpEntry(), Params(), 3, record.Callback()), kRasOk);
    // Dial ends the recorded process before its own pppd comes up.
    EXPECT_TRUE(Gone(*orphan));
    ASSERT_TRUE(record.WaitFor([](const auto& h) { return h.state == kRasConnected; }));
    EXPECT_EQ(backend.HangUp(3), kRasOk);
}

// --- end to end ----------------------------------------------------------------

constexpr const char* kPptpd = "/usr/sbin/pptpd";

// Programs of `program` that run in our own network namespace.
std::vector<pid_t> ProgramsInOurNamespace(const std::string& program) {
    std::vector<pid_t> found;
    std::error_code error;
    // A process counts when its exe link equals program and its ns/net link equals ours; links
    // that cannot be read give empty paths.
    const auto own = std::filesystem::read_symlink("/proc/self/ns/net", error);
    for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = item.path().filename().string();
        // Only all-digit names under /proc are process folders.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        const auto exe = std::filesystem::read_symlink(item.path() / "exe", ignored);
        const auto ns = std::filesystem::read_symlink(item.path() / "ns/net", ignored);
        if (exe == program && ns == own) found.push_back(std::atoi(name.c_str()));
    }
    return found;
}

bool Listening(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

//   our pppd --pty--> pptp --TCP 1723 + GRE over lo--> pptpd --> its pppd
//   (pellix_jsq, 10.231.0.x)                                     (10.231.0.1)
// Everything runs in a network and mount namespace of the test's own; the
// server's account file is bound over /etc/ppp/chap-secrets there only.
TEST_F(PptpBackendTest, EndToEndAgainstPptpdInANamespace) {
    if (!KernelHasPpp() || !FileExists(kPptpd) || !FileExists("/usr/sbin/pppd") ||
        !FileExists("/usr/sbin/pptp")) {
        GTEST_SKIP() << "needs a kernel with PPP (/dev/ppp), pppd, pptp and pptpd";
    }
    ORVANE_EXPECT_NAMESPACE_PASSED(::orvane::test::RunInNamespace([&] {
        // unshare adds a mount namespace, and the recursive private remount keeps the bind mount
        // below from reaching the host.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        // The server's account holds the same user and the quoted password with its blank and
        // inner quote.
        folder_.Write("chap-secrets", "\"tunnel-user\" * \"pa ss\\\"word\" *\n", 0600);
        ASSERT_EQ(mount(folder_.File("chap-secrets").c_str(), "/etc/ppp/chap-secrets", nullptr,
                        MS_BIND, nullptr),
                  0);
        // The server requires MS-CHAP v2 and 128-bit MPPE, which the client's options match.
        folder_.Write("pptpd-options",
                      "name pptpd\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\n"
                      "require-mppe-128\nnodefaultroute\nnobsdcomp\nnodeflate\n");
        folder_.Write("pptpd.conf", "option " + folder_.File("pptpd-options") +
                                        "\nlisten 127.0.0.1\nlocalip 10.231.0.1\n"
                                        "remoteip 10.231.0.2-9\n");
        const auto server = StartProgram({kPptpd, "-f", "-c", folder_.File("pptpd.conf")}, Quiet());
        ASSERT_TRUE(server.has_value());
        // The server is ready once port 1723 accepts a connection.
        ASSERT_TRUE(test::WaitFor([] { return Listening(1723); }));

        {
            // Scoped so the backend is destroyed before pptpd is signalled.
            PptpDialBackend backend;
            // Wrong password first: refused with the account's code.
            DialRecord refused;
            ASSERT_EQ(backend.Dial(PptpEntry(), Params("127.0.0.1", "tunnel-user", "wrong"), 1,
                                   refused.Callback()),
                      kRasOk);
            ASSERT_TRUE(refused.WaitFor([](const auto& h) { return h.error != 0; },
                                        std::chrono::seconds(30)));
            // The server's refusal of the wrong password arrives as
            // kRasErrorAuthenticationFailure.
            EXPECT_EQ(refused.heard().back().error, kRasErrorAuthenticationFailure);

            DialRecord record;
            ASSERT_EQ(backend.Dial(PptpEntry(), Params("127.0.0.1", "tunnel-user", "pa ss\"word"),
                                   2, record.Callback()),
                      kRasOk);
            ASSERT_TRUE(record.WaitFor([](const auto& h) { return h.state == kRasConnected; },
                                       std::chrono::seconds(30)));
            const std::string link =
                ::orvane::test::Ip({"-d", "link", "show", "dev", "pellix_jsq"});
            // The link of the tunnel carries the alias pellix_jsq.
            EXPECT_NE(link.find("alias pellix_jsq"), std::string::npos) << link;
            // No default route, no route of the tunnel's own beyond the
            // kernel's peer route.
            EXPECT_EQ(::orvane::test::Ip({"route", "show", "default"}), "");
            for (const std::string& route : ::orvane::test::RoutesOn("pellix_jsq")) {
                EXPECT_NE(route.find("proto kernel"), std::string::npos) << route;
            }
            EXPECT_EQ(RuntimeFiles(), std::vector<std::string>{"pptp-pppd.record"});

            const pid_t pid = backend.DaemonPid();
            ASSERT_GT(pid, 0);
            EXPECT_EQ(backend.HangUp(2), kRasOk);
            EXPECT_TRUE(test::WaitFor([&] { return !DescribeProcess(pid).has_value(); }));
            EXPECT_FALSE(InterfaceExists("pellix_jsq"));
            EXPECT_TRUE(RuntimeFiles().empty());
            EXPECT_TRUE(
                test::WaitFor([] { return ProgramsInOurNamespace("/usr/sbin/pptp").empty(); }));
        }
        // pptpd is ended with SIGTERM after the backend block has closed.
        kill(*server, SIGTERM);
    }));
}

}  // namespace
}  // namespace orvane::platform
