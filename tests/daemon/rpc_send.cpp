// Test tool: sends bytes to the daemon's socket as whoever runs it and prints the reply.
//   rpc_send SOCKET (--line TEXT | --file PATH | --hold SECONDS) [--no-newline]
// The peer half-closes after writing, then reads to the end; exit 2 when it cannot connect.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: rpc_send SOCKET (--line TEXT | --file PATH) [--no-newline]\n");
    return 64;
  }
  std::string payload;
  const std::string mode = argv[2];
  if (mode == "--line") {
    payload = argv[3];
  } else if (mode == "--file") {
    std::ifstream in(argv[3], std::ios::binary | std::ios::ate);
    payload.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(payload.data(), static_cast<std::streamsize>(payload.size()));
  }
  bool newline = true;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-newline") == 0) newline = false;
  }
  if (newline && mode == "--line") payload += '\n';

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    return 2;
  }
  size_t off = 0;
  while (off < payload.size()) {
    const ssize_t n = ::send(fd, payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the daemon may close early; what it sent back still counts
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
  }
  return 0;
}
