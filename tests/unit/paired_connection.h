// A current connection for unit tests: one end of a socket pair stands for the
// connection to the server, the test reads what was sent from the other end.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/state.h"

namespace testsupport {

// A connection whose far end the test reads.
struct PairedConnection {
  std::shared_ptr<Connection> connection = std::make_shared<Connection>();
  int far = -1;

  PairedConnection() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
      connection->socket = pair[0];
      far = pair[1];
    }
  }
  ~PairedConnection() {
    close((int)connection->socket.load());
    close(far);
  }
  // Everything sent so far (the senders have returned, so it is all there).
  std::string received() {
    std::string out;
    char buffer[8192];
    ssize_t n;
    while ((n = recv(far, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.append(buffer, (size_t)n);
    return out;
  }
};

}  // namespace testsupport
