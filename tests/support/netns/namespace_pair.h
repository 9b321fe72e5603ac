// Network namespaces made by a test (needs root and iproute2's `ip`): two namespaces joined by a
// veth pair, the server end x.y.N.1/24 and the client end x.y.N.2/24, both up with their
// loopback. The namespaces, and the pair with them, are deleted when the object goes away.
#pragma once

#include <string>
#include <string_view>

namespace monitor::testing::netns {

// Runs a shell command with its output discarded; its exit status as std::system gives it.
int run_quietly(const std::string& command);

// What a shell command writes to standard output.
std::string command_output(const std::string& command);

// True when the command is on the path.
bool have_command(std::string_view name);

// Moves the calling thread into the named namespace (one of /run/netns).
bool enter_namespace(const std::string& name);

class NamespacePair {
 public:
  // `tag` (at most four letters) starts the namespace and device names, which also carry the
  // process id; `first_octets` ("10.231") and the process id choose the subnet.
  NamespacePair(std::string_view tag, std::string_view first_octets);
  ~NamespacePair();
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  bool ok() const { return ok_; }
  std::string server_ip() const { return subnet_ + "1"; }
  std::string client_ip() const { return subnet_ + "2"; }
  const std::string& server_ns() const { return server_ns_; }
  const std::string& client_ns() const { return client_ns_; }
  const std::string& server_dev() const { return server_dev_; }

  // "ip netns exec NS " for a command line that runs in the namespace.
  std::string in_server() const { return "ip netns exec " + server_ns_ + " "; }
  std::string in_client() const { return "ip netns exec " + client_ns_ + " "; }

  // Moves the calling thread into the server namespace.
  bool enter_server() const { return enter_namespace(server_ns_); }

  // Deletes the veth pair (both ends) and makes it again, with the same names and addresses,
  // both ends up: an adapter that vanished and came back.
  bool remove_link() const;
  bool add_link() const;

 private:
  std::string subnet_, server_ns_, client_ns_, server_dev_, client_dev_;
  bool ok_ = false;
};

}  // namespace monitor::testing::netns
