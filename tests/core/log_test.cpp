/*
 * Tests the logging functions. Records posted through LogToFile, LogFormatToFile and LogToConsole
 * are written when the fixture's RecordingView is pumped, and file records land in client.log
 * under the folder given to SetLogFolder. ParseLine and SplitLines turn the file back into stamped
 * lines, so tests can check the time, the message, the order, the length cut and character
 * boundaries. The fixture points the log at a fresh temporary folder in SetUp and clears it in
 * TearDown. RotateLog, the header line and FormatLogText are tested on their own, without the
 * fixture.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/view_interface.h"
#include "support/recording_view.h"
#include "temp_folder.h"

namespace orvane {
namespace {

using test::TempFolder;

// Checks one written line against "%d-%02d-%02d %02d:%02d:%02d: %s\n" with a
// four-digit year; fills the time and the message.
bool ParseLine(const std::string& line, std::tm& stamp, std::string& message) {
    // Each 'd' stands for one decimal digit and every other character must match exactly, so the
    // shape is 21 bytes long, the same as kStampLength.
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd: ";
    // A line shorter than 22 bytes cannot hold the stamp plus its line feed; an empty message
    // still passes, because the stamp and the line feed alone make 22 bytes.
    if (line.size() < kShape.size() + 1 || line.back() != '\n') return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        // Digit positions reject anything but 0 to 9 and literal positions reject any other byte,
        // so stoi below only ever sees digits.
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(line.substr(at, length));
    };
    // Zeroing the whole tm first leaves fields that mktime does not read, such as tm_wday, at
    // zero.
    stamp = std::tm{};
    // tm counts years from 1900 and months from zero, hence the two subtractions.
    stamp.tm_year = number(0, 4) - 1900;
    stamp.tm_mon = number(5, 2) - 1;
    stamp.tm_mday = number(8, 2);
    stamp.tm_hour = number(11, 2);
    stamp.tm_min = number(14, 2);
    stamp.tm_sec = number(17, 2);
    // A value of -1 lets mktime decide whether daylight saving applied, so the stamp converts back
    // as local time.
    stamp.tm_isdst = -1;
    // The message is everything between the 21-byte stamp and the final line feed.
    message = line.substr(kShape.size(), line.size() - kShape.size() - 1);
    return message.find('\n') == std::string::npos;
}
// "YYYY-MM-DD HH:MM:SS: "
constexpr std::size_t kStampLength = 21;

// Splits on line feeds and keeps each line feed with its line; a last piece without one is kept as
// it is, and empty text gives no lines. For example, "a\nb" gives "a\n" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // With no further line feed, the end is the last byte, so the leftover tail becomes the
        // final line.
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

// Fixture that sends the log to its own temporary folder and owns the RecordingView whose Pump
// runs the posted records.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { SetLogFolder(folder_.path()); }
    // Clearing the folder means later tests start with no log folder set.
    void TearDown() override { SetLogFolder(""); }

    // Lines the window's handler wrote, after running everything posted.
    std::vector<std::string> WrittenLines() {
        view_.Pump();
        return SplitLines(folder_.Read("client.log"));
    }

    TempFolder folder_;
    test::RecordingView view_;
};

TEST_F(LogTest, LineCarriesTheLocalTimeAndTheMessage) {
    // The stamp has whole seconds, so the written time may fall one second either side of the
    // window read around the call and the pump.
    const std::time_t before = std::time(nullptr);
    LogToFile("hello world");
    const auto lines = WrittenLines();
    const std::time_t after = std::time(nullptr);

    ASSERT_EQ(lines.size(), 1u);
    std::tm stamp{};
    std::string message;
    ASSERT_TRUE(ParseLine(lines[0], stamp, message)) << lines[0];
    EXPECT_EQ(message, "hello world");
    // mktime reads the parsed fields as local time, which matches a stamp written in local time.
    const std::time_t written = std::mktime(&stamp);
    EXPECT_GE(written, before - 1);
    EXPECT_LE(written, after + 1);
}

TEST_F(LogTest, LinesAreAppendedInPostingOrder) {
    // An existing log is appended to, not replaced, so its line stays first.
    folder_.Write("client.log", "earlier run\n");
    // A log an earlier version left readable by everyone.
    chmod(folder_.File("client.log").c_str(), 0644);
    LogToFile("first");
    LogToFile("second");
    const auto lines = WrittenLines();
    ASSERT_EQ(lines.size(), 3u);
    // The account and the service's answers are the user's alone.
    struct stat info {};
    ASSERT_EQ(stat(folder_.File("client.log").c_str(), &info), 0);
    // Appending also narrows the existing file's 0644 mode to owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(lines[0], "earlier run\n");
    EXPECT_TRUE(lines[1].ends_with(": first\n"));
    EXPECT_TRUE(lines[2].ends_with(": second\n"));
}

TEST_F(LogTest, PercentSignsReachTheFileUnchanged) {
    // Every conversion here, including %n and %%, is plain text; LogToFile takes the message as it
    // is, so none of them is expanded.
    const std::string message = "100% done %s %d %n %%";
    LogToFile(message);
    const auto lines = WrittenLines();
    ASSERT_EQ(lines.size(), 1u);
    // Dropping the 21-byte stamp leaves the message and its line feed.
    EXPECT_EQ(lines[0].substr(kStampLength), message + "\n");
}

TEST_F(LogTest, ConsoleLineIsWrittenVerbatimWithALineFeed) {
    LogToConsole("50% %s %d");
    EXPECT_FALSE(folder_.Exists("client.log")) << "nothing posted yet";
    ::testing::internal::CaptureStdout();
    view_.Pump();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "50% %s %d\n");
    // Console lines never reach the file.
    EXPECT_FALSE(folder_.Exists("client.log"));
}

TEST_F(LogTest, LongMessageGivesOneLineWithinTheBuffer) {
    // A 2000-byte message is longer than the line buffer and must be cut rather than spread over
    // two lines; the record that follows shows the rest was dropped.
    LogToFile(std::string(2000, 'a'));
    LogToFile("next");
    const auto lines = WrittenLines();
    ASSERT_EQ(lines.size(), 2u);
    // The whole line, line feed included, is what the 1024-byte buffer holds.
    EXPECT_EQ(lines[0].size(), kLogLineBuffer - 1);
    // Of the 1023 bytes, 21 are the stamp and 1 is the line feed, which leaves 1001 bytes of
    // message.
    EXPECT_EQ(lines[0].substr(kStampLength), std::string(1023 - kStampLength - 1, 'a') + "\n");
    EXPECT_TRUE(lines[1].ends_with(": next\n"));
}

// Three-byte characters after 0, 1 or 2 ASCII bytes: one of the paddings
// puts a character across the cut.
class LogCutTest : public LogTest, public ::testing::WithParamInterface<int> {};

TEST_P(LogCutTest, CutNeverSplitsACharacter) {
    // Padding of 0, 1 or 2 bytes shifts where the 1001-byte message budget falls inside the
    // three-byte characters.
    const std::string padding(GetParam(), 'x');
    std::string message = padding;
    // 400 three-byte characters make 1200 bytes, well past the budget.
    for (int i = 0; i < 400; ++i) message += "中";
    LogToFile(message);
    const auto lines = WrittenLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string written = lines[0].substr(kStampLength, lines[0].size() - kStampLength - 1);
    // With padding 2, exactly 333 characters fill the 1001 bytes; with 0 or 1, the 334th character
    // would cross the limit, so 999 or 1000 bytes are written.
    const std::size_t budget = 1023 - kStampLength - 1;
    EXPECT_EQ(message.compare(0, written.size(), written), 0);
    // Whatever follows the padding must be whole characters, so its length is a multiple of three.
    EXPECT_EQ((written.size() - padding.size()) % 3, 0u) << "half a character written";
    EXPECT_LE(written.size(), budget);
    // At most one character may be left out: with padding 0, 999 + 3 is 1002, which is still above
    // 1001.
    EXPECT_GT(written.size() + 3, budget) << "cut more than one character short";
}

INSTANTIATE_TEST_SUITE_P(Paddings, LogCutTest, ::testing::Values(0, 1, 2));

TEST_F(LogTest, FormattedRecordIsFormattedBeforeWriting) {
    // -10001 fills the single %d.
    LogFormatToFile("connect failed: %d", -10001);
    // The %s comes before the only integer conversion and is copied as text, while %d takes the 7.
    LogFormatToFile("stray %s before %d", 7);
    const auto lines = WrittenLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(kStampLength), "connect failed: -10001\n");
    EXPECT_EQ(lines[1].substr(kStampLength), "stray %s before 7\n");
}

TEST_F(LogTest, LinesFromManyThreadsArriveWholeAndInOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread posts its own numbered lines, so the order can be checked per thread while
        // the threads interleave freely.
        producers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                LogToFile("thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    // The folder may be read by producers while the owner thread writes.
    std::thread reader([this] {
        // LogFolder is read on another thread while the producers post, and must keep returning
        // the fixture's folder.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(LogFolder(), folder_.path());
    });
    for (auto& producer : producers) producer.join();
    reader.join();

    const auto lines = WrittenLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // next[t] holds the line number expected next from thread t; lines of different threads may
    // interleave, but one thread's lines must count up from 0.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        std::tm stamp{};
        std::string message;
        ASSERT_TRUE(ParseLine(line, stamp, message)) << line;
        int t = -1;
        int i = -1;
        // sscanf must fill both numbers, so a line that was cut or mixed with another thread's
        // text fails here.
        ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d", &t, &i), 2) << message;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++) << "lines of one thread out of order";
    }
}

TEST_F(LogTest, RecordsWithoutAViewAreDropped) {
    // With no view set, nothing can be posted, so all three kinds of record are dropped rather
    // than queued.
    SetView(nullptr);
    LogToFile("lost");
    LogFormatToFile("lost %d", 1);
    LogToConsole("lost");
    // Putting the fixture's view back lets Pending and WrittenLines confirm that nothing was
    // queued for later.
    SetView(&view_);
    EXPECT_EQ(view_.Pending(), 0u);
    EXPECT_TRUE(WrittenLines().empty());
}

TEST_F(LogTest, RecordPostedAfterTheWindowIsGoneIsLost) {
    // Once the window is closed, a posted record runs nowhere: Pump reports zero and no log file
    // appears.
    view_.CloseWindow();
    LogToFile("too late");
    EXPECT_EQ(view_.Pump(), 0u);
    EXPECT_FALSE(folder_.Exists("client.log"));
}

TEST_F(LogTest, NoFolderMeansNothingIsWritten) {
    // An empty folder means no log location at all; neither the record nor the rotation may fall
    // back to the working directory or the root.
    SetLogFolder("");
    const bool root_log_existed = std::filesystem::exists("/client.log");
    const auto cwd = std::filesystem::current_path();
    // The working directory is moved into the temporary folder, so a file written relative to it
    // would fail the emptiness check.
    std::filesystem::current_path(folder_.path());
    AppendLogLine("nowhere to go");
    RotateLog("");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
    // The root check only counts when no /client.log existed before the test.
    if (!root_log_existed) {
        EXPECT_FALSE(std::filesystem::exists("/client.log"));
    }
}

TEST_F(LogTest, FolderCanBeChangedWhileLinesArePosted) {
    TempFolder other;
    LogToFile("to the first");
    // Pumping before the switch writes the first record into the first folder.
    view_.Pump();
    SetLogFolder(other.path());
    EXPECT_EQ(LogFolder(), other.path());
    LogToFile("to the second");
    view_.Pump();
    // The first folder keeps its single line; the second record went only to the new folder.
    EXPECT_EQ(SplitLines(folder_.Read("client.log")).size(), 1u);
    EXPECT_TRUE(other.Read("client.log").ends_with(": to the second\n"));
}

// One rotation case: the size the log is grown to, and whether RotateLog must restart it.
struct RotateCase {
    long long size;
    bool restarted;
};

class RotateLogTest : public ::testing::TestWithParam<RotateCase> {
  protected:
    TempFolder folder_;
};

TEST_P(RotateLogTest, OnlyAFileAboveTheLimitIsRestarted) {
    const auto path = folder_.File("client.log");
    folder_.Write("client.log", "old line\n");
    // resize_file pads with zero bytes, so the file keeps its first line whatever size it is
    // given.
    std::filesystem::resize_file(path, GetParam().size);
    RotateLog(folder_.path());
    if (GetParam().restarted) {
        EXPECT_EQ(folder_.Read("client.log"), kLogHeader);
    } else {
        // A log that is left alone keeps both its size and its first line.
        EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(path)), GetParam().size);
        EXPECT_EQ(folder_.Read("client.log").substr(0, 9), "old line\n");
    }
}

// 10485760 bytes is kept and 10485761 is restarted, so only a log strictly above 10485760 bytes is
// rotated; 9 is the unpadded file.
INSTANTIATE_TEST_SUITE_P(Sizes, RotateLogTest,
                         ::testing::Values(RotateCase{9, false}, RotateCase{10485760, false},
                                           RotateCase{10485761, true}, RotateCase{20000000, true}));

TEST(RotateLog, MissingFileStaysMissing) {
    TempFolder folder;
    // With no log file present, rotation does not create one.
    RotateLog(folder.path());
    EXPECT_FALSE(folder.Exists("client.log"));
}

TEST(RotateLog, HeaderLineIsTheProductsOwn) {
    EXPECT_EQ(std::string(kLogHeader),
              std::string(30, '*') + "  pellix  log  " + std::string(30, '*') + "\n");
}

// A format, the one int32_t it is given, and the text FormatLogText must return.
struct FormatCase {
    const char* format;
    int32_t argument;
    const char* expected;
};

class FormatLogTextTest : public ::testing::TestWithParam<FormatCase> {};

// FormatLogText fills at most one integer conversion and copies every other character as text,
// including conversions it does not handle.
TEST_P(FormatLogTextTest, FormatsOneIntegerAndCopiesTheRest) {
    EXPECT_EQ(FormatLogText(GetParam().format, GetParam().argument), GetParam().expected);
}

// %u and %lu of -1 both give 4294967295, so the value stays 32 bits wide even with l; %hd of 70000
// gives 4464, its low 16 bits; %s, %n, %p, %f, %*d, a second %d, and a trailing % or %l are copied
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatLogTextTest,
    ::testing::Values(FormatCase{"code %d", 42, "code 42"}, FormatCase{"%i", -5, "-5"},
                      FormatCase{"%02d:%s", 5, "05:%s"}, FormatCase{"%x", 255, "ff"},
                      FormatCase{"%X", 255, "FF"}, FormatCase{"%#x", 255, "0xff"},
                      FormatCase{"%u", -1, "4294967295"}, FormatCase{"%ld", -7, "-7"},
                      FormatCase{"%lu", -1, "4294967295"}, FormatCase{"[%-4d]", 3, "[3   ]"},
                      FormatCase{"%+d", 5, "+5"}, FormatCase{"%5.3d", 7, "  007"},
                      FormatCase{"%hd", 70000, "4464"}, FormatCase{"100%% %d", 1, "100% 1"},
                      FormatCase{"%s %d", 9, "%s 9"}, FormatCase{"%d and %d", 1, "1 and %d"},
                      FormatCase{"%n%p%f %d", 3, "%n%p%f 3"}, FormatCase{"%*d", 4, "%*d"},
                      FormatCase{"no conversion", 8, "no conversion"},
                      FormatCase{"trailing %", 1, "trailing %"}, FormatCase{"%ld %l", 2, "2 %l"},
                      FormatCase{"端口 %d 失败", 80, "端口 80 失败"}));

TEST(FormatLogText, ResultIsCutToTheBuffer) {
    // 2000 bytes of text fill the 1023 usable bytes before the %d is reached.
    EXPECT_EQ(FormatLogText(std::string(2000, 'x') + "%d", 1), std::string(1023, 'x'));
    const std::string padded = FormatLogText("%99999d", 12);
    // A width of 99999 right-aligns, so 1023 spaces fill the buffer before any digit.
    EXPECT_EQ(padded, std::string(1023, ' '));
    // Left-aligned, the digits come first and the padding takes the remaining 1021 bytes, which
    // cuts off the '|'.
    EXPECT_EQ(FormatLogText("%-99999d|", 12), "12" + std::string(1021, ' '));
    std::string wide;
    for (int i = 0; i < 400; ++i) wide += "中";
    // 1023 is a multiple of three, so 341 whole characters of the 1200-byte text fit and no
    // character is split.
    EXPECT_EQ(FormatLogText(wide, 0).size(), 1023u / 3 * 3);
}

}  // namespace
}  // namespace orvane
