#include "support/netns/namespace_pair.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace monitor::testing::netns {

int run_quietly(const std::string& command) {
  return std::system(("{ " + command + "\n} >/dev/null 2>&1").c_str());
}

std::string command_output(const std::string& command) {
  std::string text;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ::pclose(out);
  }
  return text;
}

bool have_command(std::string_view name) { return run_quietly("command -v " + std::string(name)) == 0; }

bool enter_namespace(const std::string& name) {
  const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return entered;
}

NamespacePair::NamespacePair(std::string_view tag, std::string_view first_octets) {
  const std::string id = std::to_string(::getpid() % 100000);
  const std::string t(tag);
  subnet_ = std::string(first_octets) + "." + std::to_string(::getpid() % 250) + ".";
  server_ns_ = t + "srv" + id;
  client_ns_ = t + "cli" + id;
  server_dev_ = t + "s" + id;
  client_dev_ = t + "c" + id;
  // Left over from an earlier run of the same process id that could not clean up.
  run_quietly("ip netns del " + server_ns_);
  run_quietly("ip netns del " + client_ns_);
  ok_ = run_quietly("ip netns add " + server_ns_) == 0 && run_quietly("ip netns add " + client_ns_) == 0 &&
        add_link() && run_quietly("ip -n " + server_ns_ + " link set lo up") == 0 &&
        run_quietly("ip -n " + client_ns_ + " link set lo up") == 0;
}

bool NamespacePair::remove_link() const { return run_quietly("ip -n " + server_ns_ + " link del " + server_dev_) == 0; }

bool NamespacePair::add_link() const {
  return run_quietly("ip link add " + server_dev_ + " netns " + server_ns_ + " type veth peer name " + client_dev_ +
                     " netns " + client_ns_) == 0 &&
         run_quietly("ip -n " + server_ns_ + " addr add " + server_ip() + "/24 dev " + server_dev_) == 0 &&
         run_quietly("ip -n " + client_ns_ + " addr add " + client_ip() + "/24 dev " + client_dev_) == 0 &&
         run_quietly("ip -n " + server_ns_ + " link set " + server_dev_ + " up") == 0 &&
         run_quietly("ip -n " + client_ns_ + " link set " + client_dev_ + " up") == 0;
}

NamespacePair::~NamespacePair() {
  run_quietly("ip netns del " + server_ns_);  // takes the veth pair with it
  run_quietly("ip netns del " + client_ns_);
}

}  // namespace monitor::testing::netns
