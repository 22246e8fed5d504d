/*
 * Holds the service's mutable state: accounts with salted password digests, coupons with remaining
 * uses, one session per uid, picture and SMS codes, and payment orders. Methods that touch this
 * store lock mutex_, and the private FindStored helpers take no lock, so they are called only
 * while it is held. PayOrder releases the lock before it calls AddMembership, which locks again.
 * Reset refills accounts and coupons from the fixtures and clears the rest. Lookups return copies
 * of accounts, sessions and orders, not pointers into the store.
 */
#include "devservice/service_state.h"

#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace orvane::devservice {
namespace {

// A picture code is valid for this many seconds after issue, inclusive: issued at 1000, it is
// valid through now 1600 and gone at 1601.
constexpr std::int64_t kVerifyCodeLifetime = 600;

// One generator per thread, so threads draw numbers without sharing state or a lock. Each
// generator is seeded once, with four values from random_device, on its first use in that thread.
std::mt19937_64& Generator() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator;
}

// Codes are keyed by phone and purpose together, so phone "p" with type "reg" gives "p/reg". A
// code sent for one purpose then does not match another purpose for the same phone.
std::string SmsKey(const std::string& phone, const std::string& type) { return phone + "/" + type; }

}  // namespace

// Each character is drawn uniformly from the 16 lower-case hex digits, so RandomHex(16) gives 16
// characters carrying 64 random bits.
std::string ServiceState::RandomHex(std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uniform_int_distribution<int> pick(0, 15);
    std::string out(length, '0');
    for (char& c : out) c = kDigits[pick(Generator())];
    return out;
}

std::string ServiceState::RandomDigits(std::size_t length) {
    std::uniform_int_distribution<int> pick(0, 9);
    std::string out(length, '0');
    for (char& c : out) c = static_cast<char>('0' + pick(Generator()));
    return out;
}

// Computes SHA-256 of the salt followed by the password and writes it as 64 lower-case hex
// characters, two per byte: byte 0xa3 gives "a3". If EVP_Digest fails, an empty text is returned.
std::string ServiceState::Digest(const std::string& salt, const std::string& password) {
    // Passwords are kept only as salted digests, never as they were typed.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string input = salt + password;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0f]);
    }
    return out;
}

// Membership times are made relative to now, so the fixtures fit any start time. With now 1000,
// vip_seconds_left 500 and vip_seconds_used 200, the account gets vip_time 1500 and s_vip_time
// 800. Each account gets a fresh salt, so digests differ from one Reset to the next.
void ServiceState::Reset(const Fixtures& fixtures, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_.clear();
    for (const UserFixture& user : fixtures.users) {
        StoredAccount stored;
        stored.account.id = user.id;
        stored.account.username = user.username;
        stored.account.phone = user.phone;
        stored.account.pc_sign = user.pc_sign;
        stored.account.paid = user.paid;
        stored.account.vip_time = now + user.vip_seconds_left;
        stored.account.s_vip_time = now - user.vip_seconds_used;
        stored.salt = RandomHex(16);
        stored.digest = Digest(stored.salt, user.password);
        accounts_.push_back(std::move(stored));
    }
    // Coupons are copied, so the uses counted down by ExchangeCoupon leave the fixtures as they
    // were.
    coupons_ = fixtures.coupons;
    sessions_.clear();
    verify_codes_.clear();
    sms_codes_.clear();
    orders_.clear();
    // The id and order counters restart, so ids issued after a Reset repeat those of the run
    // before.
    next_account_id_ = 20001;
    next_order_ = 1;
}

// Linear search that returns the first account with that name. The caller must hold mutex_.
ServiceState::StoredAccount* ServiceState::FindStored(const std::string& username) {
    for (StoredAccount& stored : accounts_) {
        if (stored.account.username == username) return &stored;
    }
    return nullptr;
}

const ServiceState::StoredAccount* ServiceState::FindStored(const std::string& username) const {
    for (const StoredAccount& stored : accounts_) {
        if (stored.account.username == username) return &stored;
    }
    return nullptr;
}

ServiceState::StoredAccount* ServiceState::FindStoredById(const std::string& id) {
    for (StoredAccount& stored : accounts_) {
        if (stored.account.id == id) return &stored;
    }
    return nullptr;
}

// Hashes the given password with the stored salt and compares the digests. An unknown name and a
// wrong password both give nullopt, so the caller cannot tell them apart.
std::optional<Account> ServiceState::CheckPassword(const std::string& username,
                                                   const std::string& password) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const StoredAccount* stored = FindStored(username);
    if (stored == nullptr || Digest(stored->salt, password) != stored->digest) return std::nullopt;
    return stored->account;
}

std::optional<Account> ServiceState::FindByName(const std::string& username) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const StoredAccount* stored = FindStored(username);
    if (stored == nullptr) return std::nullopt;
    return stored->account;
}

// Searches inline because FindStoredById has no const version.
std::optional<Account> ServiceState::FindById(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StoredAccount& stored : accounts_) {
        if (stored.account.id == id) return stored.account;
    }
    return std::nullopt;
}

// A taken name is refused. The loop skips ids already in use: if an account already holds 20001,
// the new one gets 20002. The phone is set to the username, and both vip times are set to now, so
// the account starts with no membership.
bool ServiceState::Register(const std::string& username, const std::string& password,
                            std::int64_t now, Account& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (FindStored(username) != nullptr) return false;
    StoredAccount stored;
    do {
        stored.account.id = std::to_string(next_account_id_++);
    } while (FindStoredById(stored.account.id) != nullptr);
    stored.account.username = username;
    stored.account.phone = username;
    stored.account.vip_time = now;
    stored.account.s_vip_time = now;
    stored.salt = RandomHex(16);
    stored.digest = Digest(stored.salt, password);
    out = stored.account;
    accounts_.push_back(std::move(stored));
    return true;
}

// Each new password gets a new salt as well.
bool ServiceState::SetPassword(const std::string& username, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    StoredAccount* stored = FindStored(username);
    if (stored == nullptr) return false;
    stored->salt = RandomHex(16);
    stored->digest = Digest(stored->salt, password);
    return true;
}

// An expired membership restarts at now, and s_vip_time marks the new start; a running one is
// extended from its end. With now 3000 and 30 days, vip_time 5000 becomes 5000 + 2592000, while
// vip_time 2000 becomes 3000 + 2592000. The multiplication is done in 64 bits.
bool ServiceState::AddMembership(const std::string& uid, int days, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    StoredAccount* stored = FindStoredById(uid);
    if (stored == nullptr) return false;
    Account& account = stored->account;
    if (account.vip_time <= now) {
        account.s_vip_time = now;
        account.vip_time = now;
    }
    account.vip_time += static_cast<std::int64_t>(days) * 86400;
    account.paid = true;
    return true;
}

Session ServiceState::OpenSession(const Account& account, const std::string& union_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Session session;
    session.session_id = RandomHex(32);
    session.uid = account.id;
    session.username = account.username;
    session.union_id = union_id;
    // Sessions are keyed by account id, so a new sign-in replaces the earlier session along with
    // its token. The token stays empty until IssueToken runs.
    sessions_[account.id] = session;
    return session;
}

std::optional<Session> ServiceState::FindSession(const std::string& uid,
                                                 const std::string& session_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(uid);
    // An empty session_id never matches, even a stored session whose id is empty.
    if (found == sessions_.end() || session_id.empty() || found->second.session_id != session_id) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<Session> ServiceState::FindSessionByUid(const std::string& uid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(uid);
    if (found == sessions_.end()) return std::nullopt;
    return found->second;
}

// Linear search in uid order; the first session with that username wins.
std::optional<Session> ServiceState::FindSessionByName(const std::string& username) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [uid, session] : sessions_) {
        if (session.username == username) return session;
    }
    return std::nullopt;
}

std::optional<Session> ServiceState::FindSessionById(const std::string& session_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [uid, session] : sessions_) {
        if (!session_id.empty() && session.session_id == session_id) return session;
    }
    return std::nullopt;
}

// Replaces any earlier token of the session. With no session for the uid, an empty text is
// returned.
std::string ServiceState::IssueToken(const std::string& uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(uid);
    if (found == sessions_.end()) return {};
    found->second.token = RandomHex(24);
    return found->second.token;
}

bool ServiceState::CloseSession(const std::string& username) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second.username == username) {
            // Returning right after erase keeps the loop from using the erased iterator.
            sessions_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<Session> ServiceState::Sessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Session> out;
    for (const auto& [uid, session] : sessions_) out.push_back(session);
    return out;
}

// Checks run in this order: account, code, expired, uses left. days is written only on success.
// Time is added as in AddMembership, but paid is left as it is.
CouponResult ServiceState::ExchangeCoupon(const std::string& uid, const std::string& code,
                                          int& days, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    StoredAccount* stored = FindStoredById(uid);
    if (stored == nullptr) return CouponResult::kNoAccount;
    const auto coupon = std::find_if(coupons_.begin(), coupons_.end(),
                                     [&](const CouponFixture& c) { return c.code == code; });
    if (coupon == coupons_.end()) return CouponResult::kUnknown;
    if (coupon->expired) return CouponResult::kExpired;
    if (coupon->uses <= 0) return CouponResult::kUsedUp;
    --coupon->uses;
    days = coupon->days;
    Account& account = stored->account;
    if (account.vip_time <= now) {
        account.s_vip_time = now;
        account.vip_time = now;
    }
    account.vip_time += static_cast<std::int64_t>(days) * 86400;
    return CouponResult::kOk;
}

void ServiceState::RememberVerifyCode(const std::string& code, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = verify_codes_.begin(); it != verify_codes_.end();) {
        // Expired codes are pruned each time a new code is issued. Issuing the same code again
        // refreshes its time.
        it = it->second + kVerifyCodeLifetime < now ? verify_codes_.erase(it) : std::next(it);
    }
    verify_codes_[code] = now;
}

bool ServiceState::IsVerifyCodeValid(const std::string& code, std::int64_t now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = verify_codes_.find(code);
    return found != verify_codes_.end() && found->second + kVerifyCodeLifetime >= now;
}

std::vector<std::string> ServiceState::RecentVerifyCodes(std::int64_t now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::int64_t, std::string>> live;
    for (const auto& [code, issued] : verify_codes_) {
        if (issued + kVerifyCodeLifetime >= now) live.emplace_back(issued, code);
    }
    // Newest first. stable_sort keeps codes issued in the same second in the map's key order.
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (const auto& entry : live) out.push_back(entry.second);
    return out;
}

void ServiceState::RememberSmsCode(const std::string& phone, const std::string& type,
                                   const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    sms_codes_[SmsKey(phone, type)] = code;
}

bool ServiceState::TakeSmsCode(const std::string& phone, const std::string& type,
                               const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sms_codes_.find(SmsKey(phone, type));
    // A matching code is erased, so it works only once. A wrong or empty code leaves the stored
    // code in place.
    if (found == sms_codes_.end() || code.empty() || found->second != code) return false;
    sms_codes_.erase(found);
    return true;
}

std::map<std::string, std::string> ServiceState::SmsCodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sms_codes_;
}

Order ServiceState::CreateOrder(const std::string& uid, const std::string& plan, int days) {
    std::lock_guard<std::mutex> lock(mutex_);
    Order order;
    // The id is "OV", then a counter starting at 100001, then six random digits; the first order
    // after a Reset starts with "OV100001". The counter keeps ids distinct within a run.
    order.id = "OV" + std::to_string(100000 + next_order_++) + RandomDigits(6);
    order.uid = uid;
    order.plan = plan;
    order.days = days;
    orders_[order.id] = order;
    return order;
}

std::optional<Order> ServiceState::FindOrder(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = orders_.find(id);
    if (found == orders_.end()) return std::nullopt;
    return found->second;
}

// The order is marked paid under the lock, so a second payment returns false. The lock is released
// before AddMembership, which takes the same mutex. If the order's uid has no account, the order
// stays paid and false is returned.
bool ServiceState::PayOrder(const std::string& id, std::int64_t now) {
    std::string uid;
    int days = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = orders_.find(id);
        if (found == orders_.end() || found->second.paid) return false;
        found->second.paid = true;
        uid = found->second.uid;
        days = found->second.days;
    }
    return AddMembership(uid, days, now);
}

std::vector<Order> ServiceState::Orders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Order> out;
    for (const auto& [id, order] : orders_) out.push_back(order);
    return out;
}

}  // namespace orvane::devservice
