// What the stand-in remembers between calls: accounts (fixtures plus
// registrations), sessions, coupons left, verification and SMS codes, and
// purchase orders. Every operation takes the one lock and hands out copies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devservice/fixtures.h"

namespace orvane::devservice {

struct Account {
    std::string id;
    std::string username;
    std::string phone;
    bool pc_sign = false;
    bool paid = false;
    std::int64_t vip_time = 0;    // membership end, seconds since 1970
    std::int64_t s_vip_time = 0;  // membership start
};

struct Session {
    std::string session_id;
    std::string uid;
    std::string username;
    std::string union_id;  // the machine that signed in
    std::string token;     // handed out by the push channel's bind
};

struct Order {
    std::string id;
    std::string uid;
    std::string plan;
    int days = 0;
    bool paid = false;
};

enum class CouponResult { kOk, kUnknown, kUsedUp, kExpired, kNoAccount };

class ServiceState {
public:
    // Back to the fixtures: accounts, coupons; sessions, codes and orders
    // are dropped.
    void Reset(const Fixtures& fixtures, std::int64_t now);

    // The account when name and password match.
    std::optional<Account> CheckPassword(const std::string& username,
                                         const std::string& password) const;
    std::optional<Account> FindByName(const std::string& username) const;
    std::optional<Account> FindById(const std::string& id) const;
    // A new account without membership; false when the name is taken.
    bool Register(const std::string& username, const std::string& password, std::int64_t now,
                  Account& out);
    bool SetPassword(const std::string& username, const std::string& password);
    // Adds days of membership, counted from now when it has run out.
    bool AddMembership(const std::string& uid, int days, std::int64_t now);

    // One session per account: a new sign-in replaces the old one.
    Session OpenSession(const Account& account, const std::string& union_id);
    std::optional<Session> FindSession(const std::string& uid, const std::string& session_id) const;
    std::optional<Session> FindSessionByUid(const std::string& uid) const;
    std::optional<Session> FindSessionByName(const std::string& username) const;
    std::optional<Session> FindSessionById(const std::string& session_id) const;
    // A new push token for the account's session; empty without a session.
    std::string IssueToken(const std::string& uid);
    bool CloseSession(const std::string& username);
    std::vector<Session> Sessions() const;

    CouponResult ExchangeCoupon(const std::string& uid, const std::string& code, int& days,
                                std::int64_t now);

    // Verification picture codes stay valid for ten minutes and may be used
    // again within that time (the reset form sends the same one twice).
    void RememberVerifyCode(const std::string& code, std::int64_t now);
    bool IsVerifyCodeValid(const std::string& code, std::int64_t now) const;
    std::vector<std::string> RecentVerifyCodes(std::int64_t now) const;

    // SMS codes per phone and purpose ("reg", "reset_pass").
    void RememberSmsCode(const std::string& phone, const std::string& type,
                         const std::string& code);
    bool TakeSmsCode(const std::string& phone, const std::string& type, const std::string& code);
    std::map<std::string, std::string> SmsCodes() const;  // "phone/type" -> code

    Order CreateOrder(const std::string& uid, const std::string& plan, int days);
    std::optional<Order> FindOrder(const std::string& id) const;
    // Marks the order paid and adds its days, once.
    bool PayOrder(const std::string& id, std::int64_t now);
    std::vector<Order> Orders() const;

    // Random lowercase hex of the given length, for ids and tokens.
    static std::string RandomHex(std::size_t length);
    static std::string RandomDigits(std::size_t length);

private:
    struct StoredAccount {
        Account account;
        std::string salt;
        std::string digest;  // SHA-256 of salt + password, hex
    };

    static std::string Digest(const std::string& salt, const std::string& password);
    StoredAccount* FindStored(const std::string& username);
    const StoredAccount* FindStored(const std::string& username) const;
    StoredAccount* FindStoredById(const std::string& id);

    mutable std::mutex mutex_;
    std::vector<StoredAccount> accounts_;
    std::vector<CouponFixture> coupons_;
    std::map<std::string, Session> sessions_;           // uid -> session
    std::map<std::string, std::int64_t> verify_codes_;  // code -> issue time
    std::map<std::string, std::string> sms_codes_;      // "phone/type" -> code
    std::map<std::string, Order> orders_;
    int next_account_id_ = 20001;
    int next_order_ = 1;
};

}  // namespace orvane::devservice
