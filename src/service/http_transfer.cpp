/*
 * Wraps one libcurl easy handle per HttpTransfer for three kinds of request. PostForm collects a
 * text answer up to kAnswerLimit. GetIntoBuffer fills a caller's buffer and fails rather than cut
 * a picture short. GetMarked keeps at most kMarkedLimit bytes and takes out the text between two
 * markers. Each request sets its own options and then calls Perform, which limits the protocols,
 * can fail on a status outside 2xx, and logs failures with the address. SetHeaders' list belongs
 * to the object until the next SetHeaders or destruction.
 */
#include "service/http_transfer.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "core/settings.h"
#include "platform/console.h"
#include "platform/text.h"

namespace orvane {

namespace {

constexpr std::string_view kStartMarker = "5B2D3E";
constexpr std::string_view kEndMarker = "3C2D5D";
constexpr const char* kBufferTooSmall = "http-getbyte buff is to small !\n";
// Answers and downloads come from addresses the service hands out: nothing
// but the web protocols may be reached through them (no file://, no ftp://).
constexpr const char* kWebProtocols = "http,https";

// The global set-up is not thread-safe and the first transfers start on
// several request threads at once.
void InitialiseLibraryOnce() {
    // call_once makes concurrent first constructions wait until the one initialisation has
    // finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* Handle(void* handle) { return static_cast<CURL*>(handle); }

size_t AppendToText(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    auto* text = static_cast<std::string*>(user);
    // Returning less than offered ends the transfer with a write error.
    if (n > HttpTransfer::kAnswerLimit - text->size()) return 0;
    text->append(data, n);
    return n;
}

struct RawSink {
    unsigned char* buffer;
    std::size_t capacity;
    std::size_t stored;
};

size_t StoreWholeChunk(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    auto* sink = static_cast<RawSink*>(user);
    // stored never passes capacity, so the subtraction cannot wrap.
    if (n > sink->capacity - sink->stored) {
        // A picture or list cut short is worse than none: the transfer ends.
        platform::ConsoleWrite(kBufferTooSmall);
        return 0;
    }
    std::memcpy(sink->buffer + sink->stored, data, n);
    sink->stored += n;
    return n;
}

struct MarkedSink {
    std::string received;
};

size_t AppendUpToLimit(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    auto* sink = static_cast<MarkedSink*>(user);
    const std::size_t room = HttpTransfer::kMarkedLimit - sink->received.size();
    // Excess bytes are dropped but n is still returned, so the transfer completes and GetMarked
    // succeeds with a cut answer.
    sink->received.append(data, n < room ? n : room);
    return n;
}

}  // namespace

HttpTransfer::HttpTransfer(std::string address)
    : address_(std::move(address)), url_(EncodeBlanks(address_)) {
    InitialiseLibraryOnce();
    // When curl_easy_init gives null, each request method returns failure at once.
    handle_ = curl_easy_init();
}

HttpTransfer::HttpTransfer(std::string_view base_address, std::string_view path)
    : HttpTransfer(std::string(base_address) + std::string(path)) {}

HttpTransfer::~HttpTransfer() {
    if (handle_ != nullptr) curl_easy_cleanup(Handle(handle_));
    // curl_slist_free_all accepts a null list, so an object that never had headers set is fine
    // here.
    curl_slist_free_all(static_cast<curl_slist*>(header_list_));
}

void HttpTransfer::SetHeaders(const Headers& headers) {
    if (handle_ == nullptr) return;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        // Lines are "name:value", with no blank after the colon.
        const std::string line = name + ":" + value;
        curl_slist* longer = curl_slist_append(list, line.c_str());
        // After a failed append the partial list is freed, and the handle keeps its previous
        // headers.
        if (longer == nullptr) {
            curl_slist_free_all(list);
            return;
        }
        list = longer;
    }
    // The new list is installed before the old one is freed, so the handle never points at freed
    // memory.
    curl_easy_setopt(Handle(handle_), CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(static_cast<curl_slist*>(header_list_));
    header_list_ = list;
}

bool HttpTransfer::PostForm(const Parameters& parameters, std::string& answer) {
    // FormBody does not percent-encode, so any encoding must already be in the values.
    const std::string body = platform::SystemToUtf8(FormBody(parameters));
    if (handle_ == nullptr) return false;
    CURL* curl = Handle(handle_);
    const std::string& cookies = Settings::Instance().cookie_file();
    // An empty name turns the cookie engine on without a file: cookies then
    // live only inside this handle.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, cookies.c_str());
    if (!cookies.empty()) curl_easy_setopt(curl, CURLOPT_COOKIEJAR, cookies.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // With the size given, libcurl does not measure the body; body lives until this call returns,
    // past Perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    std::string collected;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToText);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    if (!Perform()) return false;
    // answer changes only on success.
    answer = std::move(collected);
    return true;
}

std::size_t HttpTransfer::GetIntoBuffer(unsigned char* buffer, std::size_t capacity) {
    if (handle_ == nullptr || buffer == nullptr) return 0;
    CURL* curl = Handle(handle_);
    const std::string& cookies = Settings::Instance().cookie_file();
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, cookies.c_str());
    if (!cookies.empty()) curl_easy_setopt(curl, CURLOPT_COOKIEJAR, cookies.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    RawSink sink{buffer, capacity, 0};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, StoreWholeChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE,
                     static_cast<curl_off_t>(kMaxReceiveBytesPerSecond));
    // An overall deadline per download; the low-speed pair separately ends a stalled transfer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, download_deadline_s_);
    if (!Perform(true)) return 0;
    return sink.stored;
}

bool HttpTransfer::GetMarked(std::string& payload) {
    if (handle_ == nullptr) return false;
    CURL* curl = Handle(handle_);
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    // Sets the method back to GET on this handle.
    curl_easy_setopt(curl, CURLOPT_POST, 0L);
    MarkedSink sink;
    sink.received.reserve(kMarkedLimit);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendUpToLimit);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    if (!Perform()) return false;
    payload = ExtractMarkedPayload(sink.received);
    return true;
}

// Options shared by every request are set here, just before performing, so each request method
// sets only its own.
bool HttpTransfer::Perform(bool judge_status) {
    CURL* curl = Handle(handle_);
    // Time-outs must not raise signals on worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kWebProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
    // An error page is no picture, banner or route list: its body is not
    // even taken in.
    if (judge_status) curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        LogToFile(address_ + "    " + curl_easy_strerror(result));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Without judge_status, any status with CURLE_OK counts as success, and the body is left to
    // the caller.
    if (judge_status && (status < 200 || status > 299)) {
        LogToFile(address_ + "    HTTP status " + std::to_string(status));
        return false;
    }
    return true;
}

// Joins the pairs in order as key=value with '&', so {a:1, b:2} gives "a=1&b=2"; an empty list
// gives an empty body.
std::string FormBody(const HttpTransfer::Parameters& parameters) {
    std::string body;
    bool first = true;
    for (const auto& [key, value] : parameters) {
        if (!first) body += '&';
        first = false;
        body += key;
        body += '=';
        body += value;
    }
    return body;
}

std::string FormEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            // Every byte outside the unreserved set becomes %XY in upper case: a blank becomes
            // "%20" and '/' becomes "%2F".
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string ExtractMarkedPayload(std::string_view received) {
    const std::size_t marker = received.find(kStartMarker);
    const std::size_t start =
        marker == std::string_view::npos ? kStartMarker.size() : marker + kStartMarker.size();
    // When nothing follows the start position, the payload is empty.
    if (start >= received.size()) return {};
    // The end marker is looked for behind the start, so an end marker in
    // front of it cannot give a negative length.
    const std::size_t end = received.find(kEndMarker, start);
    // Without an end marker, everything after the start is taken.
    return std::string(
        received.substr(start, end == std::string_view::npos ? received.npos : end - start));
}

std::string EncodeBlanks(std::string_view address) {
    std::string out;
    out.reserve(address.size());
    for (char c : address) {
        // Only blanks change; every other character passes through as it is.
        if (c == ' ') {
            out += "%20";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace orvane
