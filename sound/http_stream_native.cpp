// POSIX side of the sound streams' sockets: a connect that can be given up and a
// wait for bytes to read.
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "sound/http_stream.h"

// Connects without blocking and waits in slices of at most HTTP_POLL_MS, checking the cancel flag
// between slices; returns a blocking connected socket, or 0 on failure, timeout or cancel.
SocketHandle httpConnect(uint32_t address, int port, int limitMs, const std::atomic<bool>& cancelled) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // 0 means "no socket" to the callers.
  if (fd <= 0) {
    // Descriptor 0 is a real socket and must be closed; a negative one is not.
    if (fd == 0) close(fd);
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = address;
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (!connected && errno == EINPROGRESS) {
    for (int waited = 0; waited < limitMs && !cancelled; waited += HTTP_POLL_MS) {
      pollfd waiting{fd, POLLOUT, 0};
      int ready = poll(&waiting, 1, std::min(HTTP_POLL_MS, limitMs - waited));
      // An interrupted poll still counts its whole slice towards the limit.
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        // POLLOUT also reports a failed connect, so SO_ERROR decides.
        connected = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        break;
      }
    }
  }
  if (!connected || cancelled) {
    close(fd);
    return 0;
  }
  // Receives are made blocking again.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return (SocketHandle)fd;
}

int httpWaitReadable(SocketHandle s, int milliseconds) {
  pollfd waiting{(int)s, POLLIN, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  return ready > 0 ? 1 : 0;
}
