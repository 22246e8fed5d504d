/*
 * Parses the driver program's arguments in one fixed order. A Reader walks the span with a cursor,
 * each Read helper takes one option and its value, and the first failure's reason is kept in
 * ParsedCommandLine.error. ParseCommandLine handles a lone "stop" and an empty line itself.
 * Otherwise it runs Read and sets line only when every option passed and nothing was left over.
 * The notice port is copied out as soon as it is read, so a later fault can still be told to the
 * client.
 */
#include "zarare/command_line.h"

#include <charconv>
#include <string_view>

#include "platform/driver_program.h"

namespace orvane::zarare {
namespace {

constexpr std::string_view kNodePrefix = "ss://@[";
// Far longer than any list the client writes; a longer argument is no list
// of ours.
constexpr std::size_t kMaxListArgument = 64 * 1024;
constexpr std::size_t kMaxNodeText = 255;

std::optional<int64_t> Integer(std::string_view text, int64_t low, int64_t high) {
    // Only plain digits are accepted, and at most 18 of them, so the value always fits in int64.
    // Signs, blanks and "+" are refused; leading zeros are accepted.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Both bounds are inclusive: with 0..65535, "65535" passes and "65536" fails.
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Bytes below 0x20 and DEL count as control characters; bytes from 0x80 up, as in UTF-8 text,
// pass.
bool HasControl(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// Reads the arguments in their fixed order.
class Reader {
  public:
    Reader(std::span<const std::string> args, ParsedCommandLine& out) : args_(args), out_(out) {}

    bool AtEnd() const { return next_ >= args_.size(); }
    bool NextIs(std::string_view option) const { return !AtEnd() && args_[next_] == option; }

    // The option and its value; false (with the reason) otherwise.
    bool Value(std::string_view option, std::string& value) {
        // Fails when the option is absent, when a different argument stands in its place, or when
        // it is the last argument; the cursor moves by two only on success.
        if (AtEnd()) return Fail("missing " + std::string(option));
        if (args_[next_] != option) {
            return Fail("expected " + std::string(option) + " where \"" + Shown(args_[next_]) +
                        "\" stands");
        }
        if (next_ + 1 >= args_.size()) return Fail(std::string(option) + " needs a value");
        value = args_[next_ + 1];
        next_ += 2;
        return true;
    }
    bool Flag(std::string_view option) {
        // If the flag is absent the cursor stays put, so the next check sees the same argument.
        if (!NextIs(option)) return false;
        ++next_;
        return true;
    }
    bool Fail(std::string why) {
        // Only the first reason is kept, so a caller's later Fail cannot hide the real cause. It
        // always returns false, so callers can return it directly.
        if (out_.error.empty()) out_.error = std::move(why);
        return false;
    }
    std::string Rest() const { return AtEnd() ? std::string() : Shown(args_[next_]); }

  private:
    // Enough of an argument to recognise it, never a whole list.
    static std::string Shown(const std::string& arg) {
        // At most 40 characters, with control bytes replaced by '?' and "..." added when the
        // argument was cut.
        std::string shown = arg.substr(0, 40);
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        return arg.size() > 40 ? shown + "..." : shown;
    }

    std::span<const std::string> args_;
    ParsedCommandLine& out_;
    std::size_t next_ = 0;
};

bool ReadNode(Reader& reader, CommandLine& line) {
    std::string url;
    if (!reader.Value("-c", url)) return false;
    // "ss://@[" node "]:" port
    if (!url.starts_with(kNodePrefix)) return reader.Fail("-c must begin with \"ss://@[\"");
    // The last "]:" is used; a node with brackets in it is refused below anyway.
    const std::size_t close = url.rfind("]:");
    if (close == std::string::npos || close < kNodePrefix.size()) {
        return reader.Fail("-c needs \"]:\" and a port after the node");
    }
    const std::string node = url.substr(kNodePrefix.size(), close - kNodePrefix.size());
    if (node.size() > kMaxNodeText || node.find_first_of("[]") != std::string::npos ||
        HasControl(node)) {
        return reader.Fail("-c names no node");
    }
    // Everything after "]:" must be digits, so "]:80x" fails. Port 0 is accepted here, although
    // -notice needs at least 1.
    const auto port = Integer(std::string_view(url).substr(close + 2), 0, 65535);
    if (!port) return reader.Fail("-c needs a port from 0 to 65535");
    line.node = node;
    line.node_port = static_cast<int>(*port);
    return true;
}

bool ReadList(Reader& reader, std::string_view option, std::vector<std::string>& entries) {
    std::string list;
    if (!reader.Value(option, list)) return false;
    // The length is checked before control characters, so an over-long argument is never scanned.
    if (list.size() > kMaxListArgument) return reader.Fail(std::string(option) + " is too long");
    if (HasControl(list)) return reader.Fail(std::string(option) + " holds control characters");
    // An empty list gives no entries and still succeeds.
    entries = SplitList(list);
    return true;
}

bool ReadCap(Reader& reader, std::string_view option, int64_t& cap) {
    std::string text;
    if (!reader.Value(option, text)) return false;
    // Caps accept anything from 0 to INT64_MAX, so only a missing value, a non-digit or more than
    // 18 digits fails.
    const auto value = Integer(text, 0, INT64_MAX);
    if (!value) return reader.Fail(std::string(option) + " must be a decimal integer");
    cap = *value;
    return true;
}

bool Read(Reader& reader, CommandLine& line, ParsedCommandLine& out) {
    if (!ReadNode(reader, line)) return false;

    std::string text;
    // Any option out of its fixed place fails in Value with an "expected" reason.
    if (!reader.Value("-notice", text)) return false;
    const auto notice = Integer(text, 1, 65535);
    if (!notice) return reader.Fail("-notice must be a port from 1 to 65535");
    line.notice_port = static_cast<uint16_t>(*notice);
    out.notice_port = line.notice_port;

    if (!reader.Value("-name", line.name)) return false;
    if (line.name.empty() || line.name.size() > 128 || HasControl(line.name)) {
        return reader.Fail("-name must be 1 to 128 printable characters");
    }
    // Checked before Value, so -passwd gets its own reason instead of "expected -passwd-fd".
    if (reader.NextIs("-passwd")) {
        return reader.Fail("-passwd is refused: the password comes through -passwd-fd");
    }
    if (!reader.Value("-passwd-fd", text)) return false;
    // Descriptors 0 to 2 are refused, so the password cannot be read from the standard streams.
    const auto fd = Integer(text, 3, 1023);
    if (!fd) return reader.Fail("-passwd-fd must name a descriptor from 3 to 1023");
    line.password_fd = static_cast<int>(*fd);

    if (!ReadCap(reader, "-udpcap", line.udp_cap) || !ReadCap(reader, "-tcpcap", line.tcp_cap) ||
        !ReadCap(reader, "-usercap", line.user_cap) ||
        !ReadCap(reader, "-timecap", line.time_cap)) {
        return false;
    }

    // With -single the six region lists are never read; a region option after it fails as
    // "expected -app".
    if (reader.NextIs("-single")) {
        line.single = true;
        if (!ReadList(reader, "-single", line.single_list)) return false;
    } else {
        // The region options are read in the order of platform::kDriverRegionOptions, each into
        // the regions slot with the same index.
        for (std::size_t i = 0; i < platform::kDriverRegionOptions.size(); ++i) {
            if (!ReadList(reader, platform::kDriverRegionOptions[i], line.regions[i])) return false;
        }
    }
    if (!ReadList(reader, "-app", line.apps)) return false;
    line.verbose = reader.Flag("-verbose");
    // The first argument left after -app and -verbose is shown in the reason.
    if (!reader.AtEnd()) return reader.Fail("unexpected \"" + reader.Rest() + "\" at the end");
    return true;
}

}  // namespace

// For example, "a  b " gives {"a", "b"}: only spaces split, and doubled or trailing blanks leave
// no empty entries.
std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(' ', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) entries.push_back(list.substr(start, end - start));
        // Adding one skips the blank; at the end, end equals the size, so start passes it and the
        // loop stops.
        start = end + 1;
    }
    return entries;
}

ParsedCommandLine ParseCommandLine(std::span<const std::string> args) {
    ParsedCommandLine out;
    // "stop" counts only alone; "stop -verbose" goes to the full parser and fails at -c.
    if (args.size() == 1 && args[0] == "stop") {
        out.line = CommandLine{};
        out.line->stop = true;
        return out;
    }
    if (args.empty()) {
        out.error = "no arguments (\"stop\", or -c ss://@[node]:port and the rest)";
        return out;
    }
    Reader reader(args, out);
    CommandLine line;
    // line is set only on full success; on failure, error holds the reason and notice_port may
    // already be set.
    if (Read(reader, line, out)) out.line = std::move(line);
    return out;
}

}  // namespace orvane::zarare
