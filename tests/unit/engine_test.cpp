// The audio engine on the native output stand-in: devices, samples with their
// playbacks, file and URL streams, attributes, slides and loops, heard through
// buffers that the tests render themselves.
#include "sound/engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/http_stream.h"
#include "sound/mp3.h"
#include "sound/output_native.h"
#include "tests/unit/sound_fixtures.h"

namespace {
constexpr uint32_t RATE = 48000;  // the stand-in output's rate

std::vector<float> renderSeconds(double seconds) { return fakeOutputRender((uint32_t)(seconds * RATE)); }

float peakOf(const std::vector<float>& out, int side, size_t fromFrame = 0) {
  float peak = 0;
  for (size_t i = 2 * fromFrame + (size_t)side; i < out.size(); i += 2) peak = std::max(peak, std::fabs(out[i]));
  return peak;
}

// Waits for a condition that another thread makes true (bounded, no fixed sleep).
template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A listening TCP socket on 127.0.0.1, its port in *port; -1 on failure.
int listenOnLoopback(int backlog, int* port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 || listen(listener, backlog) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

// A one-connection HTTP server on 127.0.0.1 that sends a head, then the body in
// two parts with a pause between them that the test ends.
struct PausingServer {
  int listener = -1;
  int port = 0;
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n";
  std::vector<uint8_t> first, second;
  std::mutex lock;
  std::condition_variable released;
  bool resume = false;
  bool holdHead = false;  // nothing at all is sent before the release
  std::atomic<bool> firstSent{false};
  std::atomic<bool> requested{false};
  std::string request;  // complete once `requested` is set
  std::thread thread;

  void start() {
    listener = listenOnLoopback(1, &port);
    ASSERT_GE(listener, 0);
    thread = std::thread([this] { serve(); });
  }
  void serve() {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char buffer[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, (size_t)n);
    }
    requested = true;
    if (holdHead) waitRelease();
    sendAll(client, reinterpret_cast<const uint8_t*>(head.data()), head.size());
    sendAll(client, first.data(), first.size());
    firstSent = true;
    waitRelease();
    sendAll(client, second.data(), second.size());
    close(client);
  }
  void waitRelease() {
    std::unique_lock<std::mutex> wait(lock);
    released.wait(wait, [this] { return resume; });
  }
  static void sendAll(int s, const uint8_t* data, size_t size) {
    while (size > 0) {
      ssize_t n = send(s, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= (size_t)n;
    }
  }
  void release() {
    std::lock_guard<std::mutex> guard(lock);
    resume = true;
    released.notify_all();
  }
  std::string url(const char* path = "/radio.ogg") { return "http://127.0.0.1:" + std::to_string(port) + path; }
  ~PausingServer() {
    release();
    if (listener >= 0) shutdown(listener, SHUT_RDWR), close(listener);
    if (thread.joinable()) thread.join();
  }
};
}  // namespace

TEST_F(EngineTest, DevicesAreListedAndTheDefaultCannotBeOpenedTwice) {
  EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
  fakeOutputSetEndpoints({{"a", "Haut-parleurs", true}, {"b", "Casque", false}});
  BassDeviceInfo info{};
  ASSERT_EQ(BASS_GetDeviceInfo(1, &info), 1);
  // Device 1 stays the endpoint first seen ("test"), now gone; new ones follow.
  EXPECT_STREQ(info.name, "Sortie de test");
  EXPECT_EQ(info.flags & BASS_DEVICE_ENABLED, 0u);
  const char* firstName = info.name;
  ASSERT_EQ(BASS_GetDeviceInfo(2, &info), 1);
  EXPECT_STREQ(info.name, "Haut-parleurs");
  EXPECT_EQ(info.flags, BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT);
  ASSERT_EQ(BASS_GetDeviceInfo(3, &info), 1);
  EXPECT_STREQ(info.name, "Casque");
  EXPECT_EQ(BASS_GetDeviceInfo(4, &info), 0);
  ASSERT_EQ(BASS_GetDeviceInfo(1, &info), 1);
  EXPECT_EQ(info.name, firstName);  // names stay where they were
  // A gone device cannot be opened; another one moves the output there.
  EXPECT_EQ(BASS_Init(1, 44100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(BASS_SetDevice(3), 0);  // not initialised
  ASSERT_EQ(BASS_Init(3, 44100, 0, nullptr, nullptr), 1);
  EXPECT_EQ(fakeOutputEndpoint(), "b");
  ASSERT_EQ(BASS_SetDevice(-1), 1);
  EXPECT_EQ(fakeOutputEndpoint(), "");
  ASSERT_EQ(BASS_SetDevice(3), 1);
  EXPECT_EQ(fakeOutputEndpoint(), "b");
}

TEST(EngineInit, FailsOnlyWhenNoOutputOpens) {
  fakeOutputSetBroken(true);
  EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(BASS_Free(), 0);
  fakeOutputSetBroken(false);
  EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 1);
  EXPECT_EQ(BASS_Free(), 1);
  EXPECT_EQ(BASS_SampleLoad(0, soundFixture("ding").c_str(), 0, 0, 4, 0), 0u);  // not initialised
}

TEST_F(EngineTest, SamplePlaybacksAreIndependentChannelsThatEndByThemselves) {
  uint32_t sample = BASS_SampleLoad(0, soundFixture("ding").c_str(), 0, 0, 128, 0x20010);
  ASSERT_NE(sample, 0u);
  uint32_t a = BASS_SampleGetChannel(sample, 0), b = BASS_SampleGetChannel(sample, 0);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(BASS_ChannelIsActive(a), BASS_ACTIVE_STOPPED);  // not played yet
  ASSERT_EQ(BASS_ChannelPlay(a, 0), 1);
  ASSERT_EQ(BASS_ChannelPlay(b, 0), 1);
  EXPECT_EQ(BASS_ChannelIsActive(a), BASS_ACTIVE_PLAYING);
  renderSeconds(0.2);
  EXPECT_EQ(BASS_ChannelIsActive(b), BASS_ACTIVE_PLAYING);
  renderSeconds(0.5);  // the sound lasts 0.5 s
  EXPECT_EQ(BASS_ChannelIsActive(a), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelIsActive(b), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelSetAttribute(a, BASS_ATTRIB_VOL, 1.0f), 0);  // ended playbacks are freed
  EXPECT_EQ(BASS_SampleFree(a), 0);
  EXPECT_EQ(BASS_SampleFree(sample), 1);
  EXPECT_EQ(BASS_SampleGetChannel(sample, 0), 0u);
}

TEST_F(EngineTest, PlaybackBeyondTheMaximumTakesOverTheOneThatPlayedLongest) {
  uint32_t sample = BASS_SampleLoad(0, soundFixture("long").c_str(), 0, 0, 128, 0x20010);
  ASSERT_NE(sample, 0u);
  std::vector<uint32_t> channels;
  for (int i = 0; i < 128; ++i) {
    uint32_t c = BASS_SampleGetChannel(sample, 0);
    ASSERT_NE(c, 0u);
    // Playbacks 0 and 1 start in the same block: they play equally long.
    if (i != 1) renderSeconds(0.01);
    ASSERT_EQ(BASS_ChannelPlay(c, 0), 1);
    channels.push_back(c);
  }
  renderSeconds(0.01);
  // Of the two that played longest, the one started first goes.
  uint32_t extra = BASS_SampleGetChannel(sample, 0);
  ASSERT_NE(extra, 0u);
  EXPECT_EQ(BASS_ChannelIsActive(channels[0]), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelPlay(channels[0], 0), 0);  // its handle has ended
  for (int i = 1; i < 128; ++i) ASSERT_EQ(BASS_ChannelIsActive(channels[i]), BASS_ACTIVE_PLAYING) << i;
  ASSERT_EQ(BASS_ChannelPlay(extra, 0), 1);
  renderSeconds(0.01);
  // Playback 1 has now played longest of all.
  uint32_t another = BASS_SampleGetChannel(sample, 0);
  ASSERT_NE(another, 0u);
  EXPECT_EQ(BASS_ChannelIsActive(channels[1]), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelIsActive(channels[2]), BASS_ACTIVE_PLAYING);
  EXPECT_EQ(BASS_ChannelIsActive(extra), BASS_ACTIVE_PLAYING);
}

TEST_F(EngineTest, VolumePanAndPitchAreHeard) {
  uint32_t sample = BASS_SampleLoad(0, soundFixture("tone").c_str(), 0, 0, 4, 0);
  ASSERT_NE(sample, 0u);
  uint32_t c = BASS_SampleGetChannel(sample, 0);
  float freq = 0;
  ASSERT_EQ(BASS_ChannelGetAttribute(c, BASS_ATTRIB_FREQ, &freq), 1);
  EXPECT_EQ(freq, 44100.0f);
  ASSERT_EQ(BASS_ChannelSetAttribute(c, BASS_ATTRIB_VOL, 0.5f), 1);
  ASSERT_EQ(BASS_ChannelSetAttribute(c, BASS_ATTRIB_PAN, -1.0f), 1);
  ASSERT_EQ(BASS_ChannelSetAttribute(c, BASS_ATTRIB_FREQ, (float)(freq * std::pow(2.0, 12 / 12.0))), 1);
  ASSERT_EQ(BASS_ChannelPlay(c, 0), 1);
  std::vector<float> out = renderSeconds(0.4);  // of the 0.5 s the tone lasts an octave up
  EXPECT_NEAR(peakOf(out, 0, 2400), 0.5f * 0.8f, 0.02);  // the tone peaks at 0.8
  EXPECT_EQ(peakOf(out, 1), 0.0f);
  int crossings = 0;
  for (size_t i = 2 * 2400; i + 2 < 2 * 14400; i += 2) crossings += out[i] < 0 && out[i + 2] >= 0;
  EXPECT_NEAR(crossings, 2 * 500 * 0.25, 3);  // 500 Hz played an octave up, for 0.25 s
  ASSERT_EQ(BASS_ChannelSetAttribute(c, BASS_ATTRIB_FREQ, 0.0f), 1);  // back to its own rate
  ASSERT_EQ(BASS_ChannelGetAttribute(c, BASS_ATTRIB_FREQ, &freq), 1);
  EXPECT_EQ(freq, 44100.0f);
  EXPECT_EQ(BASS_ChannelSetAttribute(c, 99, 1.0f), 0);
  EXPECT_EQ(BASS_ChannelSetAttribute(c, BASS_ATTRIB_VOL, std::nanf("")), 0);
}

TEST_F(EngineTest, SlidesMoveAttributesAndANegativeVolumeTargetStops) {
  uint32_t sample = BASS_SampleLoad(0, soundFixture("tone").c_str(), 0, 0, 4, 0);
  uint32_t c = BASS_SampleGetChannel(sample, 0);
  ASSERT_EQ(BASS_ChannelFlags(c, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP), BASS_SAMPLE_LOOP);
  ASSERT_EQ(BASS_ChannelSlideAttribute(c, BASS_ATTRIB_VOL, 0.0f, 2000), 1);  // before play: starts with it
  ASSERT_EQ(BASS_ChannelPlay(c, 0), 1);
  renderSeconds(1.0);
  float volume = 0;
  ASSERT_EQ(BASS_ChannelGetAttribute(c, BASS_ATTRIB_VOL, &volume), 1);
  EXPECT_NEAR(volume, 0.5f, 0.02);
  std::vector<float> out = renderSeconds(1.5);
  EXPECT_EQ(peakOf(out, 0, RATE + RATE / 10), 0.0f);
  EXPECT_EQ(BASS_ChannelIsActive(c), BASS_ACTIVE_PLAYING);  // silent, still looping
  ASSERT_EQ(BASS_ChannelSetAttribute(c, BASS_ATTRIB_VOL, 1.0f), 1);
  ASSERT_EQ(BASS_ChannelSlideAttribute(c, BASS_ATTRIB_VOL, -1.0f, 500), 1);
  renderSeconds(0.3);
  EXPECT_EQ(BASS_ChannelIsActive(c), BASS_ACTIVE_PLAYING);
  renderSeconds(0.3);
  EXPECT_EQ(BASS_ChannelIsActive(c), BASS_ACTIVE_STOPPED);
}

TEST_F(EngineTest, FileStreamFreesItselfAtItsEndUnlessLooping) {
  std::string path = soundFixture("ding");
  uint32_t once = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_AUTOFREE);
  uint32_t looping = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_AUTOFREE);
  ASSERT_NE(once, 0u);
  ASSERT_NE(looping, 0u);
  ASSERT_EQ(BASS_ChannelPlay(once, 1), 1);
  ASSERT_EQ(BASS_ChannelPlay(looping, 1), 1);
  ASSERT_EQ(BASS_ChannelFlags(looping, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP), BASS_SAMPLE_LOOP | BASS_STREAM_AUTOFREE);
  renderSeconds(1.2);
  EXPECT_EQ(BASS_ChannelIsActive(once), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelFlags(once, 0, 0), 0xFFFFFFFFu);  // freed
  EXPECT_EQ(BASS_ChannelIsActive(looping), BASS_ACTIVE_PLAYING);
  ASSERT_EQ(BASS_ChannelStop(looping), 1);
  EXPECT_EQ(BASS_ChannelIsActive(looping), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelStop(looping), 0);  // freed by the stop
  EXPECT_EQ(BASS_StreamCreateFile(0, "no/such/file.ogg", 0, 0, 0), 0u);
}

TEST_F(EngineTest, LongFileStreamIsDecodedWhilePlayingAndLoops) {
  std::string path = soundFixture("music");  // 31 s: beyond what is decoded at once
  uint32_t stream = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_AUTOFREE | BASS_SAMPLE_LOOP);
  ASSERT_NE(stream, 0u);
  ASSERT_EQ(BASS_ChannelPlay(stream, 1), 1);
  float heard = 0;
  for (int i = 0; i < 36; ++i) {
    // The decoder runs on its own thread: rendering faster than real time waits
    // for it to have more than the second about to be played.
    ASSERT_TRUE(waitFor([&] { return engineChannelBuffered(stream) > 8000 * 3 / 2; })) << "second " << i;
    std::vector<float> out = renderSeconds(1.0);
    heard = std::max(heard, peakOf(out, 0));
    ASSERT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING) << "second " << i;
  }
  EXPECT_GT(heard, 0.3f);
  ASSERT_EQ(BASS_ChannelStop(stream), 1);
}

TEST_F(EngineTest, UrlStreamPlaysStallsWhileTheServerPausesAndResumes) {
  std::vector<uint8_t> file = readFixture(soundFixture("long"));  // 4 s
  ASSERT_FALSE(file.empty());
  PausingServer server;
  server.first.assign(file.begin(), file.begin() + (ptrdiff_t)file.size() / 3);
  server.second.assign(file.begin() + (ptrdiff_t)file.size() / 3, file.end());
  server.start();
  uint32_t stream = BASS_StreamCreateURL(server.url().c_str(), 0, BASS_STREAM_AUTOFREE, nullptr, nullptr);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(waitFor([&] { return server.requested.load(); }));
  EXPECT_NE(server.request.find("GET /radio.ogg HTTP/1.0\r\n"), std::string::npos);
  ASSERT_EQ(BASS_ChannelPlay(stream, 0), 1);
  // The stream starts on its worker once its format is known; here until the
  // first part is buffered.
  ASSERT_TRUE(waitFor([&] {
    renderSeconds(0.02);
    return server.firstSent && BASS_ChannelIsActive(stream) == BASS_ACTIVE_PLAYING &&
           engineChannelBuffered(stream) > 44100 / 2;
  }));
  std::vector<float> out = renderSeconds(0.5);
  EXPECT_GT(peakOf(out, 0), 0.3f);
  renderSeconds(2.0);
  EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STALLED);
  out = renderSeconds(0.5);
  EXPECT_EQ(peakOf(out, 0), 0.0f);
  server.release();
  ASSERT_TRUE(waitFor([&] {
    renderSeconds(0.05);
    return BASS_ChannelIsActive(stream) == BASS_ACTIVE_PLAYING;
  }));
  out = renderSeconds(0.5);
  EXPECT_GT(peakOf(out, 0), 0.3f);
  ASSERT_TRUE(waitFor([&] {
    renderSeconds(0.1);
    return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED;
  }));
  EXPECT_EQ(BASS_ChannelFlags(stream, 0, 0), 0xFFFFFFFFu);  // freed at its end
}

TEST_F(EngineTest, UrlThatIsNotASoundIsNeverHeardAndFreesItself) {
  std::string html(5000, 'x');
  struct Case {
    const char* label;
    const char* head;
    std::string body;
  } cases[] = {
      {"not found", "HTTP/1.0 404 Not Found\r\n\r\n", ""},
      {"a web page", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", html},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PausingServer server;
    server.head = c.head;
    server.first.assign(c.body.begin(), c.body.end());
    server.start();
    server.release();
    uint32_t stream = BASS_StreamCreateURL(server.url().c_str(), 0, BASS_STREAM_AUTOFREE, nullptr, nullptr);
    ASSERT_NE(stream, 0u);  // opened by its worker: the answer is not known yet
    BASS_ChannelPlay(stream, 0);
    ASSERT_TRUE(waitFor([&] { return BASS_ChannelFlags(stream, 0, 0) == 0xFFFFFFFFu; }));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(peakOf(renderSeconds(0.2), 0), 0.0f);
  }
  EXPECT_EQ(BASS_StreamCreateURL("ftp://127.0.0.1/x.ogg", 0, 0, nullptr, nullptr), 0u);
}

TEST_F(EngineTest, UrlStreamPlayedBeforeItsHostAnswersStartsWhenItDoes) {
  std::vector<uint8_t> file = readFixture(soundFixture("long"));
  ASSERT_FALSE(file.empty());
  PausingServer server;
  server.holdHead = true;
  server.first = file;
  server.start();
  uint32_t stream = BASS_StreamCreateURL(server.url().c_str(), 0, BASS_STREAM_AUTOFREE, nullptr, nullptr);
  ASSERT_NE(stream, 0u);  // returned while the host has not answered
  // Asked for while the rate is unknown: an octave above the stream's own rate.
  float assumed = 0.0f;
  ASSERT_EQ(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_FREQ, &assumed), 1);
  ASSERT_EQ(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_FREQ, assumed * 2.0f), 1);
  ASSERT_EQ(BASS_ChannelPlay(stream, 0), 1);
  ASSERT_TRUE(waitFor([&] { return server.requested.load(); }));
  EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STALLED);
  EXPECT_EQ(peakOf(renderSeconds(0.2), 0), 0.0f);
  server.release();
  ASSERT_TRUE(waitFor([&] {
    renderSeconds(0.02);
    return BASS_ChannelIsActive(stream) == BASS_ACTIVE_PLAYING && engineChannelBuffered(stream) > 44100 / 2;
  }));
  EXPECT_GT(peakOf(renderSeconds(0.3), 0), 0.3f);
  float frequency = 0.0f;
  ASSERT_EQ(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_FREQ, &frequency), 1);
  EXPECT_FLOAT_EQ(frequency, 88200.0f);  // twice the file's 44100 Hz
  ASSERT_EQ(BASS_ChannelStop(stream), 1);
}

TEST_F(EngineTest, UrlStreamRingIsSizedFromABoundedRate) {
  std::vector<uint8_t> file = readFixture(soundFixture("high"));  // 192 kHz
  ASSERT_FALSE(file.empty());
  PausingServer server;
  server.first = file;
  server.start();
  server.release();
  uint32_t stream = BASS_StreamCreateURL(server.url().c_str(), 0, 0, nullptr, nullptr);
  ASSERT_NE(stream, 0u);
  // Not played: the worker fills the ring and waits.
  uint32_t buffered = 0;
  ASSERT_TRUE(waitFor([&] {
    uint32_t now = engineChannelBuffered(stream);
    bool settled = now > 0 && now == buffered;
    buffered = now;
    if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return settled;
  }));
  // The ring rounds up to a power of two: at most twice what it was sized for.
  EXPECT_LE(buffered, (uint32_t)(2 * ENGINE_STREAM_RING_RATE * ENGINE_STREAM_BUFFER_SECONDS));
  float rate = 0.0f;
  ASSERT_EQ(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_FREQ, &rate), 1);
  EXPECT_FLOAT_EQ(rate, 192000.0f);  // the stream keeps its own rate
  BASS_ChannelStop(stream);
}

// Threads of this process, from the kernel's view.
size_t threadCount() {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    (void)entry;
    ++count;
  }
  return count;
}

// Accepts every connection and never answers; counts those open at once. One
// thread watches every connection: at each accept it first takes in the closes
// that came before it, so that a close the host has not yet noticed is never
// counted as open (with a reader thread per connection, a loaded machine made
// the count lag behind the client).
struct SilentHost {
  int listener = -1;
  int port = 0;
  std::atomic<int> open{0};
  std::atomic<int> mostOpen{0};
  std::atomic<int> accepted{0};
  std::thread thread;

  void start() {
    listener = listenOnLoopback(128, &port);
    ASSERT_GE(listener, 0);
    thread = std::thread([this] { serve(); });
  }
  // Closes the connections whose client has closed; returns how many remain.
  static int dropClosed(std::vector<int>& clients) {
    for (auto it = clients.begin(); it != clients.end();) {
      char buffer[1024];
      ssize_t n;
      while ((n = recv(*it, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(*it);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
    return (int)clients.size();
  }
  void serve() {
    std::vector<int> clients;
    for (;;) {
      std::vector<pollfd> watched{{listener, POLLIN, 0}};
      for (int client : clients) watched.push_back({client, POLLIN, 0});
      if (poll(watched.data(), (nfds_t)watched.size(), 100) < 0 && errno != EINTR) break;
      if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      if (watched[0].revents & POLLIN) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) break;
        ++accepted;
        dropClosed(clients);
        clients.push_back(client);
      } else {
        dropClosed(clients);
      }
      const int now = (int)clients.size();
      open = now;
      for (int most = mostOpen; now > most && !mostOpen.compare_exchange_weak(most, now);) {
      }
    }
    for (int client : clients) close(client);
  }
  std::string url(int i) { return "http://127.0.0.1:" + std::to_string(port) + "/silence" + std::to_string(i); }
  ~SilentHost() {
    if (listener >= 0) shutdown(listener, SHUT_RDWR), close(listener);
    if (thread.joinable()) thread.join();
  }
};

TEST_F(EngineTest, SilentHostsCostNoWaitAndAtMostTheCapOfConnectionsAndThreads) {
  const size_t threadsBefore = threadCount();
  SilentHost host;
  host.start();
  std::vector<uint32_t> streams;
  for (int i = 0; i < 100; ++i)
    streams.push_back(BASS_StreamCreateURL(host.url(i).c_str(), 0, BASS_STREAM_AUTOFREE, nullptr, nullptr));
  // Each returns at once; the first ones at least were opened.
  for (uint32_t i = 0; i < ENGINE_URL_STREAMS; ++i) EXPECT_NE(streams[i], 0u) << i;
  ASSERT_TRUE(waitFor([&] { return host.accepted >= (int)ENGINE_URL_STREAMS; }));
  // Streams never played make room for newer ones: a played one keeps its place.
  // (once the workers of the streams given up so far have ended)
  uint32_t played = 0;
  ASSERT_TRUE(waitFor([&] {
    return (played = BASS_StreamCreateURL(host.url(1000).c_str(), 0, BASS_STREAM_AUTOFREE, nullptr, nullptr)) != 0;
  }));
  ASSERT_EQ(BASS_ChannelPlay(played, 0), 1);
  for (int i = 0; i < 100; ++i)
    BASS_StreamCreateURL(host.url(2000 + i).c_str(), 0, BASS_STREAM_AUTOFREE, nullptr, nullptr);
  EXPECT_EQ(BASS_ChannelIsActive(played), BASS_ACTIVE_STALLED);
  ASSERT_TRUE(waitFor([&] { return host.open <= (int)ENGINE_URL_STREAMS; }));
  EXPECT_LE(host.mostOpen.load(), 2 * (int)ENGINE_URL_STREAMS);
  // Given up or stopped, every stream lets its connection and its thread go.
  for (uint32_t stream : streams) BASS_ChannelStop(stream);
  BASS_Free();
  EXPECT_TRUE(waitFor([&] { return host.open == 0; })) << host.open << " connections still open";
  EXPECT_TRUE(waitFor([&] { return threadCount() <= threadsBefore + 1; }))  // + the host's own thread
      << threadCount() << " threads, " << threadsBefore << " before";
}

TEST(HttpUrl, SplitsHostPortAndPath) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://radio.example/live.ogg", true, "radio.example", 80, "/live.ogg"},
      {"http://127.0.0.1:8000/a/b?c=d", true, "127.0.0.1", 8000, "/a/b?c=d"},
      {"http://host", true, "host", 80, "/"},
      {"http://user:pw@host:81/x", true, "host", 81, "/x"},
      {"https://host/x", false, "", 0, ""},
      {"http://host:99999/x", false, "", 0, ""},
      {"http://host:/x", false, "", 0, ""},
      {"http:///x", false, "", 0, ""},
      {"http://host/a b", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpUrl parsed;
    ASSERT_EQ(httpParseUrl(c.url, parsed), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
    EXPECT_EQ(parsed.path, c.path);
  }
}

TEST(Mp3Header, ReadsLayerThreeFrameHeaders) {
  struct Case {
    const char* label;
    uint8_t bytes[4];
    bool ok;
    uint32_t rate;
    int channels;
    uint32_t bitrate, frameBytes;
  } cases[] = {
      {"MPEG-1 128 kbit/s 44100 stereo", {0xFF, 0xFB, 0x90, 0x00}, true, 44100, 2, 128000, 417},
      {"padded", {0xFF, 0xFB, 0x92, 0x00}, true, 44100, 2, 128000, 418},
      {"MPEG-2 64 kbit/s 22050 mono", {0xFF, 0xF3, 0x80, 0xC0}, true, 22050, 1, 64000, 208},
      {"layer II is refused", {0xFF, 0xFD, 0x90, 0x00}, false, 0, 0, 0, 0},
      {"free bitrate is refused", {0xFF, 0xFB, 0x00, 0x00}, false, 0, 0, 0, 0},
      {"no sync", {0x4F, 0x67, 0x67, 0x53}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mp3FrameHeader h;
    ASSERT_EQ(mp3ParseHeader(c.bytes, 4, h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.rate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_EQ(h.bytes, c.frameBytes);
  }
  std::vector<uint8_t> two(417 + 4, 0);
  std::memcpy(two.data(), cases[0].bytes, 4);
  std::memcpy(two.data() + 417, cases[0].bytes, 4);
  EXPECT_TRUE(mp3LooksLike(two.data(), two.size()));
  EXPECT_FALSE(mp3LooksLike(two.data(), 417));
  EXPECT_TRUE(mp3LooksLike(reinterpret_cast<const uint8_t*>("ID3\x04"), 4));
}
