// The shared seams' real implementations on Linux.

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/seams.h"

extern char** environ;

namespace lark::platform {
namespace {

std::optional<std::string> password_home() {
  // sysconf can answer -1 when the limit is indeterminate, so the buffer then falls back on 16384
  // bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // The lookup fails when getpwuid_r reports an error, when the real user id has no entry, or when
  // the entry carries no home directory; each of these yields nullopt.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    if (v) return std::string(v);
    // Without HOME, the host (Node's os.homedir) falls back on the password
    // database; the shell must find the same home.
    if (name == "HOME") return password_home();
    return std::nullopt;
  }
  std::vector<std::string> names() const override {
    std::vector<std::string> out;
    // Each entry is "NAME=value", and the name is the text before the first '='. So
    // "PATH=/usr/bin" gives "PATH", and entries without '=' are skipped.
    for (char** e = environ; e && *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq) out.emplace_back(*e, static_cast<std::size_t>(eq - *e));
    }
    return out;
  }
  std::optional<std::string> host_name() const override {
    char buf[HOST_NAME_MAX + 1] = {};
    // The buffer is zero-filled and one byte is held back, so the name stays terminated even when
    // it is truncated; an empty name counts as none.
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
    return std::string(buf);
  }
};

class SystemRandom final : public RandomSource {
 public:
  bool fill(unsigned char* out, std::size_t size) override {
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop advances by each count until size
    // is reached, and a size of 0 returns true without a call. Interrupted calls are retried; any
    // other error returns false.
    while (got < size) {
      ssize_t n = ::getrandom(out + got, size - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Environment> make_process_environment() { return std::make_unique<ProcessEnvironment>(); }
std::unique_ptr<RandomSource> make_system_random() { return std::make_unique<SystemRandom>(); }
std::string_view fallback_computer_name() { return "Linux PC"; }

}  // namespace lark::platform
