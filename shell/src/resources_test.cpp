#include "shell/resources.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

// Pages pass resource ids back as plain numbers, so an id may name another plug-in's object.
TEST(ResourceTable, AnIdFindsOnlyAnObjectOfTheAskedKind) {
  ResourceTable table;
  const auto text = table.add(std::make_shared<std::string>("update"));
  const auto number = table.add(std::make_shared<int>(7));
  EXPECT_EQ(*table.get<std::string>(text), "update");
  EXPECT_EQ(*table.get<int>(number), 7);
  EXPECT_EQ(table.get<int>(text), nullptr);
  EXPECT_EQ(table.get<std::string>(number), nullptr);
  EXPECT_TRUE(table.close(text));
  EXPECT_EQ(table.get<std::string>(text), nullptr);
  EXPECT_FALSE(table.close(text));
}

}  // namespace
}  // namespace shell
