// A tiny client of the stand-in for its tests: plain HTTP through libcurl
// (the client's own transport library), requests enciphered and signed the
// way the client does it, and a push channel connection. The signature is
// computed here from its definition, not with the server's own code, so a
// fault on one side cannot hide the same fault on the other.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/md5.h"
#include "core/ticket_cipher.h"
#include "devservice/dev_service.h"
#include "devservice/json_text.h"

namespace orvane::devservice::test {

// Set as config.service_key in StartWith and used by cipher_, so the tickets, signatures and
// answer ciphering of this client match the service.
inline constexpr const char* kServiceKey = "Dev+Serv/ce=Key_0123456789abcde!";
// Passed as config.domain_key; it is not used for request tickets.
inline constexpr const char* kDomainKey = "Dom@in-K3y";
// Sent both as the tl-union-id header and as "unique" in push messages.
inline constexpr const char* kUnionId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

struct HttpResult {
    // code is the libcurl transfer result; status stays 0 when no response was received.
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl write callback. Returning size*count tells libcurl that every byte was taken; any other
// count would abort the transfer.
inline std::size_t AppendTo(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One transfer; headers as "name:value". Body null = GET.
inline HttpResult Transfer(const std::string& url, const std::string* body,
                           const std::vector<std::string>& headers = {}, long timeout_ms = 5000,
                           const char* method = nullptr) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.code = CURLE_FAILED_INIT;
        return result;
    }
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which matters in a multi-threaded test
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    // The header list is only set when the caller gave headers.
    if (list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so the body must stay alive until curl_easy_perform
        // returns. Setting the size explicitly means the length is not taken from the first zero
        // byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    // Replaces the request verb but keeps any body, which lets Control send a body with the verb
    // it names.
    if (method != nullptr) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    result.code = curl_easy_perform(curl);
    // The status is read even when the transfer failed; it is then 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return result;
}

// A text that does not parse is flagged as a non-fatal failure, and the value returned is whatever
// was parsed, usually null.
inline Json::Value ParseOrFail(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(ParseJsonText(text, value)) << "not JSON: " << text;
    return value;
}

// The client's header set; values that are empty are not sent.
struct Identity {
    // The three fields are empty until SignIn fills them, and empty values drop out of both the
    // headers and the signature.
    std::string uid;
    std::string session_id;
    std::string username;
};

// tl-oem and tl-origin are always empty here, so they are never sent or signed. tl-sign is not in
// this set; CallRaw adds it afterwards.
inline std::map<std::string, std::string> ClientHeaders(const Identity& who, std::int64_t stamp) {
    return {
        {"tl-auth-name", "pellixNew"},
        {"tl-language", "cn"},
        {"tl-oem", ""},
        {"tl-oemflag", "new_normal"},
        {"tl-origin", ""},
        {"tl-platform", "pc"},
        {"tl-session-id", who.session_id},
        {"tl-timestamp", std::to_string(stamp)},
        {"tl-uid", who.uid},
        {"tl-union-id", kUnionId},
        {"tl-username", who.username},
        {"tl-version", "80"},
    };
}

// name=value of the non-empty headers in ascending order, "&"-joined, key
// appended, MD5.
inline std::string Signature(const std::map<std::string, std::string>& headers,
                             const std::string& key) {
    // For example, {tl-a: 1, tl-b: "", tl-c: 2} with key K gives Md5Hex("tl-a=1&tl-c=2K"). The map
    // already iterates names in ascending order, and the first pair gets no leading '&'.
    std::string text;
    for (const auto& [name, value] : headers) {
        if (value.empty()) continue;
        text += (text.empty() ? "" : "&") + name + "=" + value;
    }
    return Md5Hex(text + key);
}

// Skips empty values in the same way as Signature, so the service receives exactly the set that
// was signed. The lines have no space after the colon.
inline std::vector<std::string> HeaderLines(const std::map<std::string, std::string>& headers) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) {
        if (!value.empty()) lines.push_back(name + ":" + value);
    }
    return lines;
}

inline std::string ParamsText(const std::map<std::string, std::string>& params) {
    // No parameters give an empty text, which the service opens as an empty object. Otherwise
    // every value goes in as a JSON string.
    if (params.empty()) return {};
    Json::Value object(Json::objectValue);
    for (const auto& [name, value] : params) object[name] = value;
    return Json::StyledWriter().write(object);
}

// An answer after the envelope: the outer body and, when it could be
// opened, the inner object.
struct ServiceAnswer {
    HttpResult http;
    // True only when the transfer succeeded, the outer body is an object with a string "response",
    // and the deciphered text parses to an object.
    bool opened = false;
    Json::Value inner;

    int ret() const { return inner["ret"].asInt(); }
    std::string code() const { return inner["code"].asString(); }
    std::string msg() const { return inner["msg"].asString(); }
    const Json::Value& data() const { return inner["ret_data"]; }
};

// Runs one in-process stand-in on free ports with the test keys.
class ServiceFixture : public ::testing::Test {
protected:
    // Starts with a null scenario. A test that needs another scenario calls StartWith, which first
    // stops the running service.
    void SetUp() override { StartWith(Json::Value()); }
    void TearDown() override {
        if (service_) service_->Stop();
    }

    void StartWith(const Json::Value& scenario) {
        if (service_) service_->Stop();
        DevServiceConfig config;
        config.port = 0;
        config.push_port = 0;
        config.service_key = kServiceKey;
        config.domain_key = kDomainKey;
        config.scenario = scenario;
        config.log_requests = false;
        service_ = std::make_unique<DevService>(config);
        std::string error;
        // A failing ASSERT here only leaves StartWith; the calling test goes on unless it checks
        // for a fatal failure.
        ASSERT_TRUE(service_->Start(error)) << error;
    }

    std::string Url(const std::string& path) const { return service_->base_url() + path; }

    // Seconds since the epoch, the unit that tl-timestamp carries.
    static std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

    // A call the way the client makes it: raw form body "ticketV1=..." (not
    // percent-encoded) and the signed headers.
    ServiceAnswer Call(const std::string& path, const std::map<std::string, std::string>& params,
                       const Identity& who = Identity(), std::int64_t stamp = 0,
                       const std::string& key = kServiceKey) {
        // The ticket always uses the service key, even when "key" differs; the body is not
        // percent-encoded, so any '+' in the ticket reaches the service intact.
        const std::string ticket = cipher_.Encipher(ParamsText(params));
        return CallRaw(path, "ticketV1=" + ticket, who, stamp, key);
    }

    ServiceAnswer CallRaw(const std::string& path, const std::string& body, const Identity& who,
                          std::int64_t stamp = 0, const std::string& key = kServiceKey) {
        // A stamp of 0 means the current time, so a test that wants a stale request passes an
        // explicit stamp. "key" lets a test sign with a wrong key.
        auto headers = ClientHeaders(who, stamp == 0 ? Now() : stamp);
        // The digest is computed before tl-sign is inserted, so it is not part of its own text.
        headers["tl-sign"] = Signature(headers, key);
        ServiceAnswer answer;
        answer.http = Transfer(Url(path), &body, HeaderLines(headers));
        Json::Value outer;
        // On transport failure, a non-JSON body or a missing string "response", the answer is
        // returned unopened with the HTTP result kept for inspection.
        if (answer.http.code != CURLE_OK || !ParseJsonText(answer.http.body, outer) ||
            !outer.isObject() || !outer["response"].isString()) {
            return answer;
        }
        // Deciphers with the service key, so opened is set only when the inner text is JSON.
        const std::string inner = cipher_.Decipher(outer["response"].asString());
        answer.opened = ParseJsonText(inner, answer.inner) && answer.inner.isObject();
        return answer;
    }

    // Signs in and returns the identity the client would send afterwards.
    Identity SignIn(const std::string& username, const std::string& password) {
        // Failures are non-fatal. After a refused login the identity comes back with empty fields,
        // and later calls then send no uid, session or username headers.
        const ServiceAnswer answer =
            Call("/api/account/login", {{"username", username}, {"password", password}});
        EXPECT_TRUE(answer.opened);
        EXPECT_EQ(answer.ret(), 0) << answer.msg();
        Identity who;
        who.uid = answer.data()["info"]["id"].asString();
        who.session_id = answer.data()["session_id"].asString();
        who.username = answer.data()["info"]["username"].asString();
        return who;
    }

    Json::Value Control(const char* method, const std::string& path,
                        const Json::Value& body = Json::Value(), long* status = nullptr) {
        // A null body is sent as empty text.
        const std::string text = body.isNull() ? std::string() : ToJsonText(body);
        const HttpResult result =
            Transfer(Url(path), std::string(method) == "GET" ? nullptr : &text,
                     {"Content-Type: application/json"}, 5000, method);
        if (status != nullptr) *status = result.status;
        Json::Value value;
        // The parse result is ignored, so a non-JSON answer gives a null value; callers that care
        // read the status.
        ParseJsonText(result.body, value);
        return value;
    }

    void SetScenario(const Json::Value& patch) {
        long status = 0;
        Control("POST", "/__scenario", patch, &status);
        // Any status other than 200 ends the calling test, printing the patch that was refused.
        ASSERT_EQ(status, 200) << ToJsonText(patch);
    }

    Json::Value Requests(const std::string& path = std::string()) {
        std::string query = "/__requests";
        if (!path.empty()) {
            // Percent-escapes the path for the query string; the escaped copy must be released
            // with curl_free.
            char* escaped = curl_easy_escape(nullptr, path.c_str(), static_cast<int>(path.size()));
            query += std::string("?path=") + escaped;
            curl_free(escaped);
        }
        // The answer's "requests" member, or null when it has none.
        return Control("GET", query)["requests"];
    }

    // Used for both directions: enciphering tickets and deciphering answers.
    TicketCipher cipher_{kServiceKey};
    std::unique_ptr<DevService> service_;
};

// A push channel connection speaking the wire format: enciphered text, one
// zero byte.
class PushClient {
public:
    PushClient(int port, const TicketCipher& cipher) : cipher_(cipher) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~PushClient() {
        if (fd_ >= 0) close(fd_);
    }
    // Copying is disabled so that two objects never close the same descriptor.
    PushClient(const PushClient&) = delete;
    PushClient& operator=(const PushClient&) = delete;

    bool connected() const { return connected_; }

    void SendRaw(const std::string& bytes) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. A short or
        // failed send ends the calling test.
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The wire framing is the enciphered text followed by one zero byte.
    void SendText(const std::string& plain) { SendRaw(cipher_.Encipher(plain) + '\0'); }
    void SendMethod(const std::string& method, const std::string& uid,
                    const std::string& token = std::string()) {
        // Every message carries uid, unique, token and method, with a null "data".
        Json::Value message(Json::objectValue);
        message["uid"] = uid;
        message["unique"] = kUnionId;
        message["token"] = token;
        message["method"] = method;
        message["data"] = Json::Value();
        SendText(Json::StyledWriter().write(message));
    }

    // Bytes of one receive (waiting up to timeout); empty on time-out, and
    // closed() tells an end of stream.
    std::string ReceiveOnce(int timeout_ms = 3000) {
        pollfd p{fd_, POLLIN, 0};
        // A time-out or poll error returns empty without setting closed_, so an empty result alone
        // does not mean the stream ended.
        if (poll(&p, 1, timeout_ms) <= 0) return {};
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        // A return of 0 is an orderly close and a negative value is an error; both mark the stream
        // closed.
        if (n <= 0) {
            closed_ = true;
            return {};
        }
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    // The next whole message, deciphered and parsed (null on time-out).
    Json::Value NextMessage(int timeout_ms = 3000) {
        // Buffers across calls in pending_. For example, one receive of "A\0B" yields message A
        // and leaves "B" waiting for the next call.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pending_.find('\0') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // Gives up once the deadline passes or the stream has closed, leaving any partial
            // message in pending_.
            if (left <= 0 || closed_) return Json::Value();
            pending_ += ReceiveOnce(static_cast<int>(left));
        }
        const std::size_t zero = pending_.find('\0');
        const std::string text = cipher_.Decipher(pending_.substr(0, zero));
        // Removes the message together with its zero byte.
        pending_.erase(0, zero + 1);
        Json::Value value;
        // A message that does not parse also comes back null, the same as a time-out.
        ParseJsonText(text, value);
        return value;
    }

    bool closed() const { return closed_; }

private:
    // Not owned; it points at the cipher passed to the constructor.
    const TicketCipher& cipher_;
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    // Bytes received but not yet returned as a whole message.
    std::string pending_;
};

}  // namespace orvane::devservice::test
