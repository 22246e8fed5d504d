// HttpTransfer::GetStream: large downloads handed on chunk by chunk, and
// taken up again from where a broken one stopped.
#include <curl/curl.h>

#include <charconv>
#include <string>

#include "core/log.h"
#include "service/http_transfer.h"

namespace orvane {

namespace {

// As for every other transfer: nothing but the web protocols.
constexpr const char* kStreamProtocols = "http,https";

// State shared by the three callbacks of one GetStream call through their data pointers. It lives
// on GetStream's stack, and the callbacks run only inside curl_easy_perform.
struct StreamState {
    const HttpTransfer::Stream* stream = nullptr;
    CURL* curl = nullptr;
    long long offset = 0;  // where the answer's bytes start in the resource
    long long held = 0;    // bytes of the resource handed on
    // Set by the first body chunk, which is the only one that checks the range and the announced
    // size.
    bool started = false;
    bool too_large = false;
    bool write_failed = false;
    // Set when a range answer starts somewhere other than resume_from; GetStream then calls
    // restart.
    bool wrong_range = false;
    // Value of the last Content-Range header of the current answer; it is cleared at each new
    // status line.
    std::string content_range;
};

// Lowers only the ASCII letters of text, so prefix must already be in lower case, as every
// caller's is.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (a != prefix[i]) return false;
    }
    return true;
}

// The first byte of "bytes FIRST-LAST/TOTAL", -1 when it is not that.
long long RangeStart(std::string_view value) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!StartsWithNoCase(value, "bytes ")) return -1;
    value.remove_prefix(6);
    long long first = -1;
    const auto [end, code] = std::from_chars(value.data(), value.data() + value.size(), first);
    // The number must be followed by '-'; digits that end the value do not make a range.
    if (code != std::errc() || end == value.data() + value.size() || *end != '-') return -1;
    return first;
}

size_t HeaderLine(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    auto* state = static_cast<StreamState*>(user);
    const std::string_view line(data, n);
    // A new status line: a new answer (after a redirect or a 100).
    if (StartsWithNoCase(line, "http/")) state->content_range.clear();
    if (StartsWithNoCase(line, "content-range:")) {
        // 14 is the length of "content-range:"; the value keeps its leading blank, which
        // RangeStart skips.
        std::string_view value = line.substr(14);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
            value.remove_suffix(1);
        }
        state->content_range = std::string(value);
    }
    // Returning the full size keeps the transfer going; header lines are only watched.
    return n;
}

size_t WriteChunk(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    auto* state = static_cast<StreamState*>(user);
    const HttpTransfer::Stream& stream = *state->stream;
    // These checks wait for the first body bytes, because by then the status and headers of the
    // final answer are known.
    if (!state->started) {
        state->started = true;
        if (stream.resume_from > 0) {
            long status = 0;
            curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
            // A range answer names where its bytes start.
            if (status == 206 || !state->content_range.empty()) {
                if (RangeStart(state->content_range) != stream.resume_from) {
                    state->wrong_range = true;
                    return 0;
                }
            } else {
                // The whole resource after all: it starts over.
                if (stream.restart) stream.restart();
                // With offset and held back at 0, the limit and the progress count from the start
                // of the resource.
                state->offset = 0;
                state->held = 0;
            }
        }
        // An announced size past the limit needs no bytes to be refused.
        curl_off_t announced = -1;
        if (stream.limit >= 0 &&
            curl_easy_getinfo(state->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0 && state->offset + announced > stream.limit) {
            state->too_large = true;
            return 0;
        }
    }
    // held includes the resumed part, so the limit applies to the whole resource, not just this
    // answer.
    if (stream.limit >= 0 && state->held + static_cast<long long>(n) > stream.limit) {
        state->too_large = true;
        return 0;
    }
    // A missing writer counts as a failed write.
    if (!stream.write || !stream.write(data, n)) {
        state->write_failed = true;
        return 0;
    }
    state->held += static_cast<long long>(n);
    return n;
}

int Progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* state = static_cast<StreamState*>(user);
    if (!state->stream->progress) return 0;
    // total and now count only this answer's bytes; adding offset gives positions in the whole
    // resource, and an unknown total is passed on as 0.
    const long long whole = total > 0 ? state->offset + total : 0;
    // Returning 1 aborts the transfer, and curl_easy_perform then gives CURLE_ABORTED_BY_CALLBACK,
    // which maps to kStopped.
    return state->stream->progress(state->offset + now, whole) ? 0 : 1;
}

}  // namespace

HttpTransfer::StreamResult HttpTransfer::GetStream(const Stream& stream) {
    if (handle_ == nullptr) return StreamResult::kCut;
    CURL* curl = static_cast<CURL*>(handle_);
    StreamState state;
    state.stream = &stream;
    state.curl = curl;
    // A resume_from that is not positive means a fresh start. held begins at the offset because
    // those bytes were handed on in an earlier call.
    state.offset = stream.resume_from > 0 ? stream.resume_from : 0;
    state.held = state.offset;
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kStreamProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kStreamProtocols);
    // With this option, an error status ends the transfer before any body reaches WriteChunk.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE,
                     static_cast<curl_off_t>(kMaxReceiveBytesPerSecond));
    // Only a positive offset asks the server for a range.
    if (state.offset > 0) {
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(state.offset));
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    // Without this, libcurl never calls the progress callback.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_OK) {
        // Any status outside 2xx after CURLE_OK is logged and refused.
        if (status >= 200 && status <= 299) return StreamResult::kDone;
        LogToFile(address_ + "    HTTP status " + std::to_string(status));
        return StreamResult::kRefused;
    }
    LogToFile(address_ + "    " + curl_easy_strerror(result));
    // A range the server would not or could not give: the next try starts
    // from the beginning.
    auto start_over = [&] {
        if (stream.restart) stream.restart();
        return StreamResult::kCut;
    };
    switch (result) {
        // Every early return of 0 from WriteChunk ends as a write error; the flags tell which
        // check stopped the transfer.
        case CURLE_WRITE_ERROR:
            if (state.too_large) return StreamResult::kTooLarge;
            if (state.wrong_range) return start_over();
            return StreamResult::kWriteFailed;
        case CURLE_ABORTED_BY_CALLBACK:
            return StreamResult::kStopped;
        case CURLE_HTTP_RETURNED_ERROR:
            // A 416 on a resumed request means the range could not be given; without an offset it
            // is an ordinary refusal.
            if (status == 416 && state.offset > 0) return start_over();
            return StreamResult::kRefused;
        case CURLE_RANGE_ERROR:
            return start_over();
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return StreamResult::kRefused;
        default:
            // Time-outs, broken connections and other errors are kCut without calling restart, so
            // the bytes handed on so far still count for a later resume.
            return StreamResult::kCut;
    }
}

}  // namespace orvane
