#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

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
    fs::remove_all(root_);
    fs::create_directories(root_ / "pts");
    fs::create_symlink("/dev/null", root_ / "ttyUSB0");
    fs::create_symlink("/dev/null", root_ / "ttyUSB10");
    fs::create_symlink("/dev/zero", root_ / "ttyACM0");
    fs::create_symlink("/dev/null", root_ / "pts" / "3");
    fs::create_symlink(root_ / "missing", root_ / "ttyUSB7");  // dangling
    std::ofstream(root_ / "ttyUSB5") << "a regular file";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

}  // namespace

TEST_F(ListingTest, CharacterDevicesWithThePrefixSortedByteWise) {
  EXPECT_EQ(list_serial_ports(at("ttyUSB"), root_), (Names{at("ttyUSB0"), at("ttyUSB10")}));
  EXPECT_EQ(list_serial_ports(at("ttyUSB1"), root_), (Names{at("ttyUSB10")}));
  EXPECT_EQ(list_serial_ports(at("tty"), root_), (Names{at("ttyACM0"), at("ttyUSB0"), at("ttyUSB10")}));
  EXPECT_EQ(list_serial_ports(at("pts/"), root_), (Names{at("pts/3")}));
  EXPECT_EQ(list_serial_ports("", root_), (Names{at("pts/3"), at("ttyACM0"), at("ttyUSB0"), at("ttyUSB10")}));
}

TEST_F(ListingTest, PrefixIsCaseSensitiveAndAMissingRootIsEmpty) {
  EXPECT_EQ(list_serial_ports(at("TTYUSB"), root_), Names{});
  EXPECT_EQ(list_serial_ports("COM", root_), Names{});
  EXPECT_EQ(list_serial_ports("", root_ / "absent"), Names{});
}

TEST_F(ListingTest, ASymlinkToAPseudoTerminalIsListed) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  fs::create_symlink(name, root_ / "ttyUSB90");
  EXPECT_EQ(list_serial_ports(at("ttyUSB9"), root_), (Names{at("ttyUSB90")}));
  ::close(slave);
  ::close(master);
}

TEST(Listing, TheSystemDevices) {
  EXPECT_EQ(list_serial_ports("/dev/ptmx"), (Names{"/dev/ptmx"}));
}
