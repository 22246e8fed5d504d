// Installing a signed package over a product folder without ever leaving a
// half-written version behind:
//
//   1. the archive and its "<archive>.sig" are checked (size limit,
//      Ed25519ph signature with the deployment's key) from one open file, so
//      what was checked is what is unpacked;
//   2. the manifest (the archive's first entry) must name the product, a
//      version newer than the installed one and a program inside the package;
//   3. everything is unpacked into a fresh folder beside the destination
//      (SecureUnpack's rules) and flushed to disk;
//   4. the new folder takes the destination's place in one step: the two
//      folders are exchanged (renameat2), or, when the destination is a
//      symbolic link, the link is repointed; the old version stays beside it
//      until the caller has started the new one (Commit) or gives up
//      (RollBack). What the old folder holds and the package does not (the
//      settings, log and caches kept beside a program the user may write
//      to) moves over into the new one.
//
// On any failure before the switch the destination is as it was and the new
// folder is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "function/package_manifest.h"
#include "function/package_status.h"
#include "function/secure_unpack.h"

namespace orvane::function {

struct InstallRequest {
    std::string archive;      // the package; its signature is SignaturePathFor(archive)
    std::string destination;  // the product folder (may not exist yet, or be a link)
    std::string public_key;   // Base64 Ed25519 public key of the publisher
    std::string product;      // what the manifest must name
    // The package must be newer than this and than the version the
    // destination's own manifest names. Empty: any version.
    std::string installed_version;
    // When not empty, the manifest's program must be this: a path inside the
    // package, or the destination joined with one.
    std::string expected_program;
    std::uint64_t max_archive_bytes = 512ull * 1024 * 1024;
    UnpackLimits limits;
    // Percentages of the whole job (checking and unpacking).
    std::function<void(int percent)> progress;
    std::stop_token stop;
    // Runs right before the switch (after everything is unpacked) with the
    // new manifest, say to wait for the running version to end.
    std::function<void(const PackageManifest& manifest)> before_switch;
};

// A switched installation, until it is committed or rolled back.
struct PendingInstall {
    PackageManifest manifest;
    std::string destination;  // as asked; now names the new version
    std::string program;      // the manifest's program inside the destination
    // Where the previous version now lies; empty for a fresh installation.
    std::string previous;
    // For a destination that is a link: its text before and after.
    bool link = false;
    std::string old_link_text;
    std::string new_folder;
    // Names moved over from the previous version.
    std::vector<std::string> carried;
};

PackageStatus InstallPackage(const InstallRequest& request, PendingInstall& pending);

// Removes the previous version: the new one runs.
void CommitInstall(const PendingInstall& pending);
// Puts the previous version back and removes the new one.
PackageStatus RollBackInstall(const PendingInstall& pending);

// Checks a package that was downloaded but is not installed: limits,
// signature and manifest (product, newer than installed_version) as
// InstallPackage does, without unpacking. manifest gets the manifest.
PackageStatus CheckPackage(const InstallRequest& request, PackageManifest& manifest);

}  // namespace orvane::function
