// The player against a sound server that takes the connection and then never answers
// (hung, or PipeWire with no session manager to link the stream): it must end quietly
// and on its own, not wait for ever inside the audio library's connect or open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

// A run that has not ended by then has hung.
constexpr double kHangLimitSeconds = 30;

// A listening socket nobody accepts on: a client's connect succeeds, and no reply comes.
class UnansweringSocket {
 public:
  explicit UnansweringSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    listening_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 listen(fd_, 16) == 0;
  }
  ~UnansweringSocket() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool listening() const { return listening_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool listening_ = false;
};

struct ServerCase {
  const char* name;
  const char* driver;  // SDL_AUDIODRIVER
};
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class PlayerUnansweringServerTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(PlayerUnansweringServerTest, EndsQuietlyInsteadOfWaitingForEver) {
  // A private runtime folder holds the server's socket under the names both client
  // libraries look for, so no session of the machine is reached. No space in its path:
  // the PulseAudio client takes a space as the end of a server address.
  const std::string dir = testdata::TempPath("-unanswering-server");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_LT(dir.size() + 16, sizeof(sockaddr_un::sun_path));
  mkdir((dir + "/pulse").c_str(), 0700);
  {
    UnansweringSocket pulse(dir + "/pulse/native");
    UnansweringSocket pipewire(dir + "/pipewire-0");
    ASSERT_TRUE(pulse.listening() && pipewire.listening());
    const std::string wave = dir + "/sound.wav";
    ASSERT_TRUE(testdata::WriteFile(
        wave, testdata::MakeWave16(testdata::Sine(2, 48000, 24000, 440.0), 2, 48000)));

    const std::map<std::string, std::string> env = {
        {"SDL_AUDIODRIVER", GetParam().driver},
        {"XDG_RUNTIME_DIR", dir},
        {"PULSE_SERVER", "unix:" + dir + "/pulse/native"},
        {"PULSE_RUNTIME_PATH", dir + "/pulse"},
        {"PIPEWIRE_REMOTE", "pipewire-0"},
        {"PIPEWIRE_RUNTIME_DIR", dir},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""}};
    const testsupport::PlayerOutcome run =
        testsupport::RunProgram(LUMRIX_PLAYER_PATH, {wave}, env, kHangLimitSeconds);
    EXPECT_TRUE(run.ended) << "still waiting after " << kHangLimitSeconds << " s";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Servers, PlayerUnansweringServerTest,
                         ::testing::Values(ServerCase{"PulseAudio", "pulseaudio"},
                                           ServerCase{"PipeWire", "pipewire"}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
