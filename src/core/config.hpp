#pragma once
// The launcher's fixed identity.
namespace qv {
inline constexpr const char* kProductName = "Quorvane Launcher";
inline constexpr const char* kVersion = "1.1.8";
inline constexpr const char* kIdentifier = "net.quorvane.launcher";  // names the data folder; never change it
inline constexpr const char* kUserAgent = "QuorvaneLauncher/1.1.8";
}  // namespace qv
