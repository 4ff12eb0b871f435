#pragma once
// A small tmpfs for tests of a full disk. Mounting needs root (CI runs as root): without it
// the test is skipped with the reason; a mount that root is refused fails the test.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvtest {

class SmallDisk {
 public:
  SmallDisk() = default;
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // Whether this process may mount; the caller skips with skip_reason() otherwise.
  static bool can_mount() { return ::geteuid() == 0; }
  static const char* skip_reason() {
    return "a full disk is tested on a tmpfs of its own, and mounting one needs root (CI runs as root)";
  }

  // Mounts a tmpfs of `bytes` at dir (created first); a refusal fails the calling test.
  void mount(const std::filesystem::path& dir, std::size_t bytes) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      int err = errno;
      FAIL() << "mounting a tmpfs at " << dir << " was refused: " << std::strerror(err);
    }
    mounted_.push_back(dir);
  }

  // Fills the file system that holds dir until no byte more fits.
  static void fill(const std::filesystem::path& dir) {
    std::ofstream out(dir / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
    // What a buffered stream could not place: try byte by byte up to the last one.
    std::ofstream tail(dir / "filler-tail", std::ios::binary);
    while (tail.put('f') && tail.flush()) {
    }
  }

 private:
  std::vector<std::filesystem::path> mounted_;
};

}  // namespace qvtest
