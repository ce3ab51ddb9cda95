#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "serial_ports.hpp"

namespace fs = std::filesystem;
using qm::list_serial_ports;
using Names = std::vector<std::string>;

namespace {

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qm-ports-" + std::to_string(::getpid()));
    devices_ = fs::temp_directory_path() / ("qm-devices-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::remove_all(devices_);
    fs::create_directories(root_ / "pts");
    // /dev/null and /dev/zero stand in for serial ports here: their numbers are dressed as terminals
    // with a serial driver.
    dress("/dev/null", "tty");
    dress("/dev/zero", "tty");
    fs::create_symlink("/dev/null", root_ / "ttyUSB0");
    fs::create_symlink("/dev/null", root_ / "ttyUSB10");
    fs::create_symlink("/dev/zero", root_ / "ttyACM0");
    fs::create_symlink("/dev/null", root_ / "pts" / "3");
    fs::create_symlink(root_ / "missing", root_ / "ttyUSB7");  // dangling
    std::ofstream(root_ / "ttyUSB5") << "a regular file";
  }
  void TearDown() override {
    fs::remove_all(root_);
    fs::remove_all(devices_);
  }

  // Gives the device `node` an entry as the kernel lists it: a driver, a subsystem, maybe a port type.
  void dress(const std::string& node, const std::string& subsystem, const std::string& type = "") {
    struct stat st {};
    ASSERT_EQ(::stat(node.c_str(), &st), 0) << node;
    const fs::path entry = devices_ / (std::to_string(::major(st.st_rdev)) + ":" + std::to_string(::minor(st.st_rdev)));
    fs::create_directories(entry / "device");
    fs::create_directories(devices_ / "class" / subsystem);
    fs::create_directory_symlink(devices_ / "class" / subsystem, entry / "subsystem");
    if (!type.empty()) std::ofstream(entry / "type") << type << "\n";
  }

  std::vector<std::string> list(std::string_view prefix) const { return list_serial_ports(prefix, root_, devices_); }
  std::string at(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
  fs::path devices_;
};

}  // namespace

TEST_F(ListingTest, CharacterDevicesWithThePrefixSortedByteWise) {
  EXPECT_EQ(list(at("ttyUSB")), (Names{at("ttyUSB0"), at("ttyUSB10")}));
  EXPECT_EQ(list(at("ttyUSB1")), (Names{at("ttyUSB10")}));
  EXPECT_EQ(list(at("tty")), (Names{at("ttyACM0"), at("ttyUSB0"), at("ttyUSB10")}));
  EXPECT_EQ(list(at("pts/")), (Names{at("pts/3")}));
  EXPECT_EQ(list(""), (Names{at("pts/3"), at("ttyACM0"), at("ttyUSB0"), at("ttyUSB10")}));
}

TEST_F(ListingTest, PrefixIsCaseSensitiveAndAMissingRootIsEmpty) {
  EXPECT_EQ(list(at("TTYUSB")), Names{});
  EXPECT_EQ(list("COM"), Names{});
  EXPECT_EQ(list_serial_ports("", root_ / "absent", devices_), Names{});
}

TEST_F(ListingTest, ASymlinkToAPseudoTerminalIsListed) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  fs::create_symlink(name, root_ / "ttyUSB90");
  EXPECT_EQ(list(at("ttyUSB9")), (Names{at("ttyUSB90")}));
  ::close(slave);
  ::close(master);
}

TEST_F(ListingTest, OnlySerialTerminalsAreListed) {
  struct Case {
    const char* node;
    const char* subsystem;  // "" for a device with no entry
    const char* type;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"/dev/full", "tty", "0", false},       // a legacy port the kernel found no UART at
      {"/dev/random", "tty", "4", true},      // a 16550A
      {"/dev/urandom", "hidraw", "", false},  // a device of another kind
      {"/dev/tty", "", "", false},            // a terminal with no driver behind it
  };
  fs::create_directories(root_ / "kinds");
  Names expected;
  for (const auto& c : cases) {
    if (*c.subsystem) dress(c.node, c.subsystem, c.type);
    const std::string link = "kinds/" + fs::path(c.node).filename().string();
    fs::create_symlink(c.node, root_ / link);
    if (c.listed) expected.push_back(at(link));
  }
  EXPECT_EQ(list(at("kinds/")), expected);
}

TEST_F(ListingTest, AFolderThatCannotBeReadFailsTheListing) {
  // Only folders: the sanitizer's own type checks need descriptors too, so the walk must meet no port
  // while the limit holds.
  fs::remove_all(root_);
  fs::create_directories(root_ / "a" / "b" / "c" / "d");
  // With room for two more open descriptors, the walk can open the root and one folder below it, and
  // no folder deeper down.
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = open_now - 1 + 2;  // the count included the descriptor that read the folder
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string error = "no error";
  try {
    list("");
  } catch (const std::system_error& e) {
    error = e.code().message();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error, "Too many open files");
}

TEST(Listing, TheSystemDevices) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const Names ports = list_serial_ports("/dev/");
  EXPECT_EQ(std::count(ports.begin(), ports.end(), name), 1) << name;
  for (const char* other :
       {"/dev/null", "/dev/zero", "/dev/full", "/dev/ptmx", "/dev/tty", "/dev/console", "/dev/tty0"}) {
    EXPECT_EQ(std::count(ports.begin(), ports.end(), other), 0) << other;
  }
  ::close(slave);
  ::close(master);
}
