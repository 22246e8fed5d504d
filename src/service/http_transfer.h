// One HTTP exchange on libcurl's easy interface: a form POST whose answer is
// text, a GET into a caller's fixed buffer, and the short GET of the
// service-address bootstrap. Each object owns its own easy handle and lives
// for one request on one thread; nothing is shared between transfers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orvane {

class HttpTransfer {
public:
    using Headers = std::map<std::string, std::string>;
    using Parameters = std::map<std::string, std::string>;

    static constexpr long kTimeoutSeconds = 5;
    static constexpr long kLowSpeedBytesPerSecond = 50;
    static constexpr long kLowSpeedSeconds = 10;
    static constexpr long long kMaxReceiveBytesPerSecond = 2000000;
    static constexpr std::size_t kMarkedLimit = 10240;
    // The most a form answer may hold; a longer one fails.
    static constexpr std::size_t kAnswerLimit = 8 * 1024 * 1024;
    // Every download ends by then, however slowly the bytes come.
    static constexpr long kDownloadDeadlineSeconds = 120;

    explicit HttpTransfer(std::string address);
    HttpTransfer(std::string_view base_address, std::string_view path);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    const std::string& address() const { return address_; }

    // Installs one "name:value" line per header, in key order. An empty
    // value yields "name:", which libcurl does not send at all.
    void SetHeaders(const Headers& headers);

    // POSTs the parameters as "k=v&k=v" (values as they are) and collects
    // the answer. False on a transport failure, which is logged.
    bool PostForm(const Parameters& parameters, std::string& answer);

    // GETs into the buffer, whole or not at all: an answer larger than the
    // buffer, a status other than 2xx, or one that takes longer than the
    // deadline stores nothing. Returns the bytes stored, 0 on any failure,
    // which is logged.
    std::size_t GetIntoBuffer(unsigned char* buffer, std::size_t capacity);
    void set_download_deadline_seconds(long seconds) { download_deadline_s_ = seconds; }

    // GETs at most kMarkedLimit bytes and takes the marked payload out of
    // them (ExtractMarkedPayload).
    bool GetMarked(std::string& payload);

    // A download too large for a buffer (an update package), streamed to the
    // caller on GetIntoBuffer's rules (web protocols only, low-speed abort,
    // receive-rate cap, an error status delivers nothing) but without a
    // total deadline. With resume_from > 0 only the rest is asked for (a
    // range); a server that sends the whole resource instead calls restart
    // before its first byte.
    struct Stream {
        long long resume_from = 0;
        // The most the whole resource may hold; -1 for no limit.
        long long limit = -1;
        // Each chunk in order; false ends the transfer (kWriteFailed).
        std::function<bool(const char* data, std::size_t size)> write;
        std::function<void()> restart;
        // Bytes of the whole resource held so far and its size (0 while
        // unknown); false ends the transfer (kStopped).
        std::function<bool(long long held, long long total)> progress;
    };
    enum class StreamResult {
        kDone,
        kCut,          // the connection failed or broke off: worth another try
        kRefused,      // an error status, or not a web address
        kTooLarge,     // past the limit
        kStopped,      // progress said so
        kWriteFailed,  // write said so
    };
    StreamResult GetStream(const Stream& stream);

private:
    bool Perform(bool judge_status = false);

    std::string address_;
    std::string url_;
    void* handle_ = nullptr;       // CURL*
    void* header_list_ = nullptr;  // curl_slist*
    long download_deadline_s_ = kDownloadDeadlineSeconds;
};

// "k=v" joined with "&", in key order, no leading separator.
std::string FormBody(const HttpTransfer::Parameters& parameters);

// Percent-encodes everything but letters, digits and "-._~", for values
// that must reach a form decoder unchanged.
std::string FormEncode(std::string_view text);

// The text between the first "5B2D3E" and the first "3C2D5D" after it. A
// missing end marker runs the payload to the end; a missing start marker
// starts it at offset 6.
std::string ExtractMarkedPayload(std::string_view received);

// libcurl refuses an address with a raw blank, and one service path ends with
// one: blanks go out as "%20".
std::string EncodeBlanks(std::string_view address);

}  // namespace orvane
