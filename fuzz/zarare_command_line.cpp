// The driver program's command line comes from whoever starts it; its
// lists are deciphered and their names matched against processes. Input:
// the arguments separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "support/test_deployment.h"
#include "zarare/command_line.h"
#include "zarare/inputs.h"
#include "zarare/process_match.h"
#include "zarare/reports.h"

namespace {

using orvane::fuzz::Check;
namespace test = orvane::test;
namespace zarare = orvane::zarare;

// Splits on NUL bytes, and the loop runs while start is at most the size, so an empty input gives
// one empty argument and a trailing NUL gives a final empty one: "a\0" gives "a" (end 1, start 2),
// then "" (no NUL found, end 2, start 3, loop ends).
std::vector<std::string> Arguments(std::string_view text) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        args.emplace_back(text.substr(start, end - start));
        // When end is the size, start becomes size + 1, which ends the loop.
        start = end + 1;
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = orvane::fuzz::Text(data, size);
    const std::vector<std::string> args = Arguments(text);
    const zarare::ParsedCommandLine parsed = zarare::ParseCommandLine(args);
    // A parse gives either a line or an error text, never both and never neither.
    Check(parsed.line.has_value() == parsed.error.empty());
    // A refusal never echoes a whole argument back.
    Check(parsed.error.size() < 200);
    // A refusal or a line with stop set ends the run here; only a working line goes on to its
    // checks.
    if (!parsed.line || parsed.line->stop) return 0;
    const zarare::CommandLine& line = *parsed.line;
    // A working line needs a non-zero notice port and a password descriptor of 3 or more, past the
    // standard input, output and error descriptors.
    Check(line.notice_port != 0 && line.password_fd >= 3);

    const zarare::DriverInputs inputs =
        zarare::DecipherInputs(line, test::kTestDriverKey);
    for (const zarare::Candidate& candidate : inputs.candidates) {
        Check(candidate.port != 0 && !candidate.address.empty());
    }
    for (const std::string& name : inputs.process_names) Check(zarare::ValidProcessName(name));
    const zarare::ProcessMatcher matcher(inputs.process_names);
    // Each argument serves as both arguments of Matches; the answer is dropped, and the call only
    // has to pass without tripping a check.
    for (const std::string& arg : args) (void)matcher.Matches(arg, arg);
    for (const std::string& report : zarare::AddressListReports(args)) {
        Check(report.size() <= zarare::kReportLimit);
    }
    // The whole input, NULs included, also has to give a bounded report.
    Check(zarare::GiveUpReport(text).size() <= zarare::kReportLimit);
    return 0;
}
