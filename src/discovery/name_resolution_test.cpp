/*
 * Checks resolve_device_name against a resolver that answers from a table and against a fixed list
 * of this machine's addresses. It shows that this machine's addresses, its IPv4-mapped form
 * included, are dropped while the remaining addresses keep the resolver's order. It also shows
 * that texts which are no host name never reach the resolver.
 */
#include "name_resolution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qm {
namespace {

using boost::asio::ip::make_address;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

HostAddresses this_machine() {
  HostAddresses host;
  for (const char* a : {"127.0.0.1", "::1", "192.168.1.7", "fd99::1"}) host.own.push_back(make_address(a));
  host.broadcasts = {boost::asio::ip::make_address_v4("192.168.1.255")};
  return host;
}

// A resolver that answers from a table and notes what it was asked.
struct TableLookup {
  // operator[] inserts a name that is not in the table with an empty list, so that name resolves
  // to nothing.
  std::map<std::string, std::vector<const char*>> table;
  std::vector<std::string> asked;

  // The lambda captures this, so the TableLookup must outlive every call of the function it
  // returns; asked grows by one name on each call.
  HostLookup function() {
    return [this](const std::string& name) {
      asked.push_back(name);
      std::vector<boost::asio::ip::address> out;
      for (const char* a : table[name]) out.push_back(make_address(a));
      return out;
    };
  }
};

TEST(ResolveDeviceName, OnlyAddressesADeviceCanHave) {
  // The second brace is the asked list, which starts empty.
  TableLookup lookup{{
                         {"bench-1.local", {"192.168.1.20", "fe80::1", "2001:db8::5"}},
                         {"self.local", {"127.0.0.1", "192.168.1.7", "::ffff:192.168.1.7", "fd99::1"}},
                         {"mixed.local", {"127.0.0.1", "192.168.1.21"}},
                         {"gone.local", {}},
                     },
                     {}};
  const struct {
    const char* name;
    std::vector<std::string> out;
  } cases[] = {
      {"bench-1.local", {"192.168.1.20", "2001:db8::5"}},
      {"self.local", {}},
      {"mixed.local", {"192.168.1.21"}},
      {"gone.local", {}},
  };
  // Every case gets a fresh function over the same table and records into the same asked list.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_device_name(c.name, lookup.function(), this_machine()), c.out) << c.name;
  }
}

// A peer's instance name is anyone's text: only a plain host name goes to the resolver.
TEST(ResolveDeviceName, NoLookupForWhatIsNoHostName) {
  TableLookup lookup;
  // Each text fails the syntax check in its own way: an address literal, a numeric last label, a
  // space, a port, brackets, a slash, or an empty or leading-hyphen label.
  for (const char* text : {"", "127.0.0.1", "10.0.0.1.local.1", "a b.local", "x.local:80", "[::1]", "::1",
                           "host/path.local", "a..local", ".local", "0x7f.1", "-a.local"}) {
    EXPECT_THAT(resolve_device_name(text, lookup.function(), this_machine()), IsEmpty()) << text;
  }
  EXPECT_THAT(lookup.asked, IsEmpty());
  // Upper case passes the check; the table is empty, so the name is asked for and resolves to
  // nothing.
  EXPECT_THAT(resolve_device_name("Bench-1.local", lookup.function(), this_machine()), IsEmpty());
  EXPECT_THAT(lookup.asked, ElementsAre("Bench-1.local"));
}

}  // namespace
}  // namespace qm
