// What the start-up worker fetches before the user can do anything: the
// service base address from a bootstrap address, the client configuration,
// the page addresses, the notice and, once the start has succeeded, the
// banner pictures. Every value lands in the settings object. Each function is
// one attempt and runs on the start-up worker.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "core/settings.h"

namespace orvane {

// Pairs of hexadecimal digits (either case) into bytes. False for an odd
// length or a character that is not a digit.
bool DecodeHex(std::string_view hex, std::string& bytes);

// A bootstrap payload (hexadecimal text of an address enciphered with the
// domain key) into the address. False when it does not decode or the
// address comes out empty.
bool DecodeServiceAddress(std::string_view payload, const std::string& domain_key,
                          std::string& address);

// Asks the deployment's bootstrap addresses in order (an empty one is
// skipped) for the service base address and stores it in the settings.
bool ResolveServiceAddress();

// Reads "ret_data" of "/api/system/init". False when a member has the wrong
// type; out is then unchanged.
bool ParseClientConfiguration(const Json::Value& data, ClientConfiguration& out);

// "/api/system/init" into the settings.
bool LoadClientConfiguration();

// One page address from "/api/client/jump_url": action "reg" (registration),
// "buy" (purchase) or "forget_pass" (password reset).
bool LoadPageAddress(const std::string& action);

// The notice text from "/api/msg/get_announcement".
bool LoadNotice();

// Reports the start to "/api/statistics/open".
bool OpenStatistics();

// The banner folder: "temp/banner" below the program folder, or in the
// user's cache folder when the program folder is not writable.
std::string BannerFolder(const std::string& program_folder);

// The file name of a banner picture: the part of its address after the last
// "/". Empty (the banner is skipped) when there is no "/" or the name could
// leave the banner folder.
std::string BannerFileName(std::string_view img_path);

// Downloads the pictures of the configured banners that are not on disk yet,
// then posts event 36.
void DownloadBanners(const std::string& program_folder);

}  // namespace orvane
